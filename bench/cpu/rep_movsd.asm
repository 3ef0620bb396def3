; REP MOVSD over 64 KB, 200 times (12.5 MB copied). A non-zero byte at 0:0500h (bench_loop)
; makes it start again instead of halting.
	org 0
.start:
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
	xor ax, ax
	mov ds, ax
	cmp byte [500h], 0
	jne .start
	hlt
