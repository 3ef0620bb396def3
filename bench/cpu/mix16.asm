; A 16-bit mix: MOV, ALU, PUSH/POP, CALL/RET and segment prefixes.
	org 0
	mov ax, 3000h
	mov ds, ax
	mov ax, 4000h
	mov es, ax
	mov ax, 2000h
	mov ss, ax
	mov sp, 0FFFEh
	mov cx, 50000
.outer:
	push cx
	mov cx, 20
.loop:
	mov ax, [bx]
	add ax, [es:di+4]
	push ax
	call sub1
	pop dx
	mov [bx+2], dx
	mov [es:di], ax
	inc bx
	and bx, 0FFh
	loop .loop
	pop cx
	dec cx
	jnz .outer
	hlt
sub1:
	xor ax, dx
	rol ax, 1
	ret
