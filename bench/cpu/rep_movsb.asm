; REP MOVSB of 32 KB from a source offset that moves by one byte each pass (never aligned
; with the destination), 400 passes (12.5 MB copied).
	org 0
	push word 3000h
	pop ds
	push word 4000h
	pop es
	cld
	mov bx, 400
.pass:
	mov si, bx
	mov di, 3
	mov cx, 8000h
	rep movsb
	dec bx
	jnz .pass
	hlt
