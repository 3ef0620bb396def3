; REP MOVSD over 64 KB, 200 times (12.5 MB copied).
	org 0
	mov ax, 3000h
	mov ds, ax
	mov ax, 4000h
	mov es, ax
	cld
	mov dx, 200
.loop:
	xor si, si
	xor di, di
	mov cx, 4000h
	rep movsd
	dec dx
	jnz .loop
	hlt
