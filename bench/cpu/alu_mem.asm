; Memory ALU through [BX+SI] and [EBX+ECX*4].
	org 0
	mov ax, 3000h
	mov ds, ax
	mov edi, 1000000
	xor bx, bx
	xor si, si
	xor ebx, ebx
.loop:
	mov ecx, edi
	and ecx, 3FFh
	add [bx+si], ax
	xor ax, [bx+si+2]
	add [ebx+ecx*4], edi
	sub eax, [ebx+ecx*4+8]
	inc si
	and si, 0FFFh
	dec edi
	jnz .loop
	hlt
