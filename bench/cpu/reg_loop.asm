; The 32-bit register loop in real mode: ADD, XOR, ROL, MOV [SI], ADD SI, DEC CX, JNZ, the
; 32-bit ones with a 66h prefix; 40 x 50000 iterations of 8 instructions. A non-zero byte at 0:0500h (bench_loop) makes it
; start again instead of halting.
	org 0
.start:
	mov ax, 3000h
	mov ds, ax
	mov eax, 1
	mov ebx, 12345678h
	mov edx, 9ABCDEF0h
	xor si, si
	mov di, 40
.outer:
	mov cx, 50000
.loop:
	add eax, ebx
	xor edx, eax
	rol eax, 3
	mov [si], eax
	add si, 4
	add ebx, edx
	dec cx
	jnz .loop
	dec di
	jnz .outer
	xor ax, ax
	mov ds, ax
	cmp byte [500h], 0
	jne .start
	hlt
