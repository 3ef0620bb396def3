; ARGS: writes PSP bytes 5Ch to FFh (both FCBs and the command tail) to standard output.
%include "guest.inc"
	org 0x100
start:
	mov ah, 0x40
	mov bx, 1
	mov cx, 0x100 - 0x5c
	mov dx, 0x5c
	int 0x21
	dos_exit 0
