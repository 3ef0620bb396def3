; Byte strings without REP: LODSB, XLATB, STOSB over 4 KB, 500 times.
	org 0
	mov ax, 3000h
	mov ds, ax
	mov ax, 4000h
	mov es, ax
	mov bx, 8000h                 ; the translation table
	cld
	mov dx, 500
.outer:
	xor si, si
	xor di, di
	mov cx, 4096
.loop:
	lodsb
	xlatb
	stosb
	dec cx
	jnz .loop
	dec dx
	jnz .outer
	hlt
