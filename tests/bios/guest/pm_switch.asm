; Enters protected mode through INT 15h AH=89h and reports from there: the word 1234h at
; DS:0, DS, ES, SS and the flags after it, and 5678h at ES:0. The test writes the stop
; callback's number into stop_number; the run ends on that trap.
	bits 16
	org ORG
%include "pm.inc"
	jmp short start
stop_number:
	dw 0
start:
	mov ax, cs
	mov es, ax
	mov si, gdt
	mov bx, 0x2028
	mov cx, pm_entry
	mov ah, 0x89
	int 0x15
	hlt                       ; not reached

pm_entry:
	mov word [0], 0x1234
	mov ax, ds
	mov [2], ax
	mov ax, es
	mov [4], ax
	mov ax, ss
	mov [6], ax
	pushf
	pop ax
	mov [8], ax
	mov word [es:0], 0x5678
	db 0xFE, 0x38
	dw 0                      ; patched: the trap number follows

%define LOAD 0x10000

	align 8
gdt:
	dq 0
	pm_desc gdt - $$ + LOAD, 8 * 8 - 1, 0x93, 0   ; 08h: the GDT itself
	pm_desc 0, 0x3FF, 0x93, 0                     ; 10h: the IDT
	pm_desc 0x500, 0xFFFF, 0x93, 0                ; 18h: DS
	pm_desc 0x600, 0xFFFF, 0x93, 0                ; 20h: ES
	pm_desc 0x90000, 0xFFFF, 0x93, 0              ; 28h: SS
	pm_desc LOAD, 0xFFFF, 0x9B, 0                 ; 30h: CS
	dq 0                                          ; 38h: the BIOS's own CS
