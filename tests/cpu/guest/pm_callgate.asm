; A far CALL through a 386 call gate with 3 parameters from CPL 3 to DPL 0 leaves old SS, old
; ESP, the parameters in their old order, old CS and the return EIP on the TSS ring-0 stack;
; RETF 12 back to ring 3 releases the parameters and nulls DS and ES, which hold DPL-0 data
; selectors. Port E9h is open to ring 3 through the TSS bitmap.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define STACK3 0E000h
%define GATE   (FIRST_FREE | 3)

bits 16
start:
	enter_pm_task main, 0D000h
	iretd_to_ring3 ring3, STACK3, 2
ring3:
	mov ax, DATA3
	mov ds, ax
	mov es, ax
	push dword 111h
	push dword 222h
	push dword 333h
	call GATE:0                     ; the offset is the gate's
after_call:
	put esp                         ; E000h: RETF 12 released the parameters
	put ds                          ; 0
	put es                          ; 0
	put fs                          ; 23h: DPL 3, stays
	put cs                          ; 1Bh
	int 30h                         ; ends the run

gate_target:
	mov eax, STACK0
	sub eax, esp
	out 0E9h, eax                   ; 1Ch: seven dwords
	mov eax, [esp]
	sub eax, after_call
	out 0E9h, eax                   ; 0: the return EIP
	put [esp + 4]                   ; 1Bh: old CS
	put [esp + 8]                   ; 333h
	put [esp + 12]                  ; 222h
	put [esp + 16]                  ; 111h
	mov eax, [esp + 20]
	sub eax, STACK3 - 12
	out 0E9h, eax                   ; 0: old ESP below the parameters
	put [esp + 24]                  ; 23h: old SS
	put cs                          ; 8: CPL 0
	mov ax, DATA0                   ; DPL-0 data in DS and ES
	mov ds, ax
	mov es, ax
	mov ax, DATA3
	mov fs, ax
	retf 12

int30:
	hlt

align 8
gdt:
	std_gdt
	gate gate_target, CODE0, ACC_CALL3, 3
gdt_end:
idt:
	times 30h dq 0
	gate int30, CODE0, ACC_INT3
idt_end:
	std_tail STACK0
