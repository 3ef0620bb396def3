; 80x25 text by register writes: character 41h of font map 0 loaded into plane 2 as F0h on
; every line, the screen filled with 41h in attribute 1Eh, cell 0 in 8Fh (blinking), the
; cursor at cell 5; returns with RETF.
	org 0
	push ds
	push es
	push cs
	pop ds
	cli
	mov si, mode03_regs
	call set_regs
	; Plane 2 at A0000h: sequential access, map mask 4, read map 2, no odd/even.
	mov dx, 0x3C4
	mov ax, 0x0402
	out dx, ax
	mov ax, 0x0704
	out dx, ax
	mov dx, 0x3CE
	mov ax, 0x0204
	out dx, ax
	mov ax, 0x0005
	out dx, ax
	mov ax, 0x0406
	out dx, ax
	mov ax, 0xA000
	mov es, ax
	mov di, 0x41 * 32
	mov al, 0xF0
	mov cx, 32
	rep stosb
	; Back to text access.
	mov dx, 0x3C4
	mov ax, 0x0302
	out dx, ax
	mov ax, 0x0204
	out dx, ax
	mov dx, 0x3CE
	mov ax, 0x0004
	out dx, ax
	mov ax, 0x1005
	out dx, ax
	mov ax, 0x0E06
	out dx, ax
	mov dx, 0x3D4
	mov ax, 0x000E
	out dx, ax
	mov ax, 0x050F
	out dx, ax
	mov ax, 0xB800
	mov es, ax
	xor di, di
	mov ax, 0x1E41
	mov cx, 2000
	rep stosw
	mov word [es:0], 0x8F41
	pop es
	pop ds
	retf
%include "vgaregs.inc"
