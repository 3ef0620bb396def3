; INT 60h lets the test read the start registers and the program name, then the program ends
; with code 0.
	bits 16
	org 0x100
	int 0x60
	mov ax, 0x4c00
	int 0x21
