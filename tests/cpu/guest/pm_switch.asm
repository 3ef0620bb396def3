; Enters protected mode (LGDT, CR0.PE, far JMP to 32-bit code, a 32-bit stack), returns to
; real mode through a 16-bit segment and enters protected mode again.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

bits 16
start:
	put 1                           ; real mode
	enter_pm first_pm, 0F000h
first_pm:
	mov eax, cr0
	and eax, 1
	out 0E9h, eax                   ; 1: PE
	push dword 12345678h            ; a 32-bit push moves ESP by 4
	put esp                         ; EFFCh
	pop eax
	out 0E9h, eax                   ; 12345678h
	mov eax, cs
	out 0E9h, eax                   ; 8
	; Back to real mode: 16-bit code and data with 64 KB limits first.
	jmp CODE16:to_real
bits 16
to_real:
	mov ax, DATA16
	mov ds, ax
	mov ss, ax
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	jmp 1000h:real_again
real_again:
	mov ax, 2000h
	mov ss, ax
	mov sp, 100h
	push word 0ABCDh                ; a 16-bit stack again
	put esp                         ; FEh in SP (upper half of ESP as left)
	mov eax, cr0
	and eax, 1
	out 0E9h, eax                   ; 0
	enter_pm second_pm, 0E000h
second_pm:
	put 2
	put esp                         ; E000h
	hlt

	std_tables_no_interrupts
