; Calls and returns: a recursive Fibonacci function (fib(20), 21891 calls), 100 times.
	org 0
	mov ax, 2000h
	mov ss, ax
	mov sp, 0FFFEh
	mov di, 100
.outer:
	mov cx, 20
	call fib
	dec di
	jnz .outer
	hlt
fib:                          ; CX = n; returns AX = fib(n), keeps CX
	cmp cx, 2
	jb .base
	dec cx
	call fib
	push ax
	dec cx
	call fib
	pop dx
	add ax, dx
	add cx, 2
	ret
.base:
	mov ax, cx
	ret
