; RC: exits with the decimal return code given in the tail.
%include "tail_name.inc"
	org 0x100
start:
	tail_first_word
	xor ax, ax
.digit:
	mov bl, [si]
	sub bl, '0'
	cmp bl, 9
	ja .exit
	mov bh, 10
	mul bh
	add al, bl
	inc si
	jmp .digit
.exit:
	mov ah, 0x4c
	int 0x21
