; Conditional branches: a counted loop with taken and untaken Jcc.
	org 0
	mov ecx, 3000000
	xor eax, eax
.loop:
	test cl, 1
	jz .even
	inc eax
.even:
	cmp eax, 100
	jb .next
	xor eax, eax
.next:
	dec ecx
	jnz .loop
	hlt
