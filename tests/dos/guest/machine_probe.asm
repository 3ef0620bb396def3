; What a memory reporter asks: the 8 bytes at F000:FFF5h and the model byte at F000:FFFEh,
; then the upper-memory link: flags and AX after AX=5803h BX=1, flags and AX after
; AX=5802h, flags and AX after AX=5803h BX=0. RESULT.BIN: the 9 ROM bytes, then three
; pairs of words.
	bits 16
	org 0x100
start:
	cld
	push ds
	mov ax, 0xf000
	mov ds, ax
	mov si, 0xfff5
	mov di, records
	mov cx, 8
	rep movsb
	mov si, 0xfffe
	movsb
	pop ds
	mov ax, 0x5803
	mov bx, 1
	call dos_store
	mov ax, 0x5802
	call dos_store
	mov ax, 0x5803
	xor bx, bx
	call dos_store
	mov cx, di
	sub cx, records
	mov dx, records
	jmp write_result

%include "result_file.inc"

records:
