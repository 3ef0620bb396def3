; Three bytes: its RET pops the zero word at the top of the stack and reaches INT 20h at PSP:0000h.
	bits 16
	org 0x100
	nop
	nop
	ret
