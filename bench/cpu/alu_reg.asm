; Register ALU: 8 ALU instructions per iteration plus the loop.
	org 0
	mov ecx, 2000000
	xor eax, eax
	mov ebx, 12345678h
	mov edx, 9ABCDEF0h
.loop:
	add eax, ebx
	xor edx, eax
	sub ebx, edx
	or eax, 5
	and edx, ebx
	adc eax, edx
	shl ebx, 3
	cmp eax, ebx
	dec ecx
	jnz .loop
	hlt
