; 16-bit code heavy on segments: LES and LDS, loads of DS, ES and FS, PUSH and POP of
; segment registers, segment overrides, 50000 x 10 times.
	org 0
	mov ax, 2000h
	mov ss, ax
	mov sp, 0FFFEh
	mov ax, 3000h
	mov ds, ax
	mov word [0], 10h
	mov word [2], 4000h           ; far pointer 4000:0010
	mov word [4], 20h
	mov word [6], 3000h           ; far pointer 3000:0020
	mov dx, 50000
.outer:
	mov cx, 10
.loop:
	les di, [0]
	mov ax, [es:di]
	push ds
	push es
	pop ds
	add [di+2], ax
	pop ds
	mov bx, es
	mov fs, bx
	add ax, [fs:di+4]
	lds si, [4]
	mov [si], ax
	mov bp, sp
	mov [ss:bp-2], ax
	loop .loop
	dec dx
	jnz .outer
	hlt
