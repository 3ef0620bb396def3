; Enters protected mode through INT 15h AH=89h and reports from there: the word 1234h at
; DS:0, DS, ES, SS and the flags after it, and 5678h at ES:0. The test writes the stop
; callback's number into stop_number; the run ends on that trap.
	bits 16
	org ORG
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
%macro descriptor 3           ; base, limit, access (16-bit, byte granular)
	dw (%2) & 0xFFFF
	dw (%1) & 0xFFFF
	db ((%1) >> 16) & 0xFF
	db %3
	db 0
	db ((%1) >> 24) & 0xFF
%endmacro

	align 8
gdt:
	dq 0
	descriptor gdt - $$ + LOAD, 8 * 8 - 1, 0x93   ; 08h: the GDT itself
	descriptor 0, 0x3FF, 0x93                     ; 10h: the IDT
	descriptor 0x500, 0xFFFF, 0x93                ; 18h: DS
	descriptor 0x600, 0xFFFF, 0x93                ; 20h: ES
	descriptor 0x90000, 0xFFFF, 0x93              ; 28h: SS
	descriptor LOAD, 0xFFFF, 0x9B                 ; 30h: CS
	dq 0                                          ; 38h: the BIOS's own CS
