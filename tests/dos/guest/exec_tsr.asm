; Stays resident with 20h paragraphs and return code 5.
	bits 16
	org 0x100
	mov ax, 0x3105
	mov dx, 0x20
	int 0x21
