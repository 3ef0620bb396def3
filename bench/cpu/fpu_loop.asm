; x87 arithmetic: loads, adds, multiplies and stores of doubles, an integer load and store,
; and a compare, 40 x 50000 times.
	org 0
	mov ax, 3000h
	mov ds, ax
	finit
	fld qword [cs:one]
	fstp qword [0]
	fld qword [cs:half]
	fstp qword [8]
	fld qword [cs:factor]
	fstp qword [16]
	mov word [24], 7
	mov dx, 40
.outer:
	mov cx, 50000
.loop:
	fld qword [0]
	fadd qword [8]
	fmul qword [16]
	fst qword [0]
	fild word [24]
	fcompp
	fnstsw ax
	fild word [24]
	fistp word [26]
	loop .loop
	dec dx
	jnz .outer
	hlt
one:    dq 1.0
half:   dq 0.5
factor: dq 0.999
