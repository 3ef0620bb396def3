; Mode 13h by register writes: DAC entry i = (i, i/2, 63-i/4) AND 3Fh, then A000h filled with
; byte (x + 3y) AND FFh at x, y; returns with RETF.
	org 0
	push ds
	push es
	push cs
	pop ds
	cli
	mov si, mode13_regs
	call set_regs
	mov dx, 0x3C8
	xor al, al
	out dx, al
	inc dx
	xor bx, bx
.dac:
	mov al, bl
	and al, 0x3F
	out dx, al
	mov al, bl
	shr al, 1
	and al, 0x3F
	out dx, al
	mov al, bl
	shr al, 2
	mov ah, 63
	sub ah, al
	mov al, ah
	and al, 0x3F
	out dx, al
	inc bx
	cmp bx, 256
	jne .dac
	mov ax, 0xA000
	mov es, ax
	xor di, di
	xor bx, bx            ; y
.row:
	mov ax, bx
	mov cx, ax
	add ax, ax
	add ax, cx            ; 3y
	mov cx, 320
.pixel:
	stosb
	inc al
	loop .pixel
	inc bx
	cmp bx, 200
	jne .row
	pop es
	pop ds
	retf
%include "vgaregs.inc"
