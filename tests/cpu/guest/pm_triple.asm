; A triple fault: the IDT holds only vector 0, so INT 21h gives #GP, which cannot be
; delivered (#DF), which cannot be delivered either: the processor shuts down. The bench
; exits with 5 and logs one line.
	org 0
	cpu 486
%include "pmode.inc"

bits 16
start:
	enter_pm main, 0F000h
main:
	put 1
	int 21h
	put 2                           ; never reached
	hlt

	std_tables_no_interrupts
