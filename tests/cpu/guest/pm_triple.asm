; A triple fault: the IDT holds only vector 0, so INT 21h gives #GP, which cannot be
; delivered (#DF), which cannot be delivered either: the processor shuts down. The bench
; exits with 5 and logs one line.
	org 0
	cpu 486
%include "../../cpu/guest/pmode.inc"

bits 16
start:
	enter_pm main, 0F000h
main:
	put 1
	int 21h
	put 2                           ; never reached
	hlt

align 8
gdt:
	std_gdt
gdt_end:
idt:
	dq 0
idt_end:
	table_pointers
tss_a:
tss_a_end:
tss_b:
tss_b_end:
