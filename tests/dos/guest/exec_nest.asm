; Starts itself one level deeper until the depth digit in its command tail is 3. On the way
; out each level appends its digit to the log at 0000:0520h (count at 0000:051Fh) and stores
; the return code of its child at 0000:0510h + its depth; it ends with its digit as code.
	bits 16
	org 0x100
start:
	mov sp, 0x0ff0
	mov ah, 0x4a               ; keep 4 KiB (ES = the PSP)
	mov bx, 0x100
	int 0x21
	mov al, [0x82]
	mov [depth], al
	cmp al, '3'
	jae finish
	inc al
	mov [tail + 2], al
	mov [block + 4], cs
	push cs
	pop es
	mov dx, name
	mov bx, block
	mov ax, 0x4b00
	int 0x21
	jc finish
	mov ah, 0x4d
	int 0x21
	xor bx, bx
	mov bl, [depth]
	push ds
	xor cx, cx
	mov ds, cx
	mov [0x510 + bx - '0'], al
	pop ds
finish:
	mov al, [depth]
	xor bx, bx
	mov ds, bx
	mov bl, [0x51f]
	mov [0x520 + bx], al
	inc byte [0x51f]
	mov ah, 0x4c
	int 0x21

name:	db 'NEST.COM', 0
tail:	db 2, ' ', '0', 0x0d
block:	dw 0, tail, 0
	dd 0, 0
depth:	db 0
