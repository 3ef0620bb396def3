; Code and data in one page: the loop reads and writes variables that lie next to it on the
; same page (never on its code bytes), 40 x 50000 times.
	org 0
	mov ax, cs
	mov ds, ax
	mov dx, 40
.outer:
	mov cx, 50000
.loop:
	mov ax, [counter]
	add ax, cx
	mov [counter], ax
	inc word [hits]
	xor [mixed], ax
	loop .loop
	dec dx
	jnz .outer
	hlt
	align 16
counter: dw 0
hits:    dw 0
mixed:   dw 0
