; Creates HELLO.TXT holding "hello" and a line feed: the smallest proof that a program
; started by the shell reaches the host drive.
%include "guest.inc"
	org 0x100
start:
	mov ah, 0x3c
	xor cx, cx
	mov dx, file_name
	int 0x21
	jc .fail
	mov bx, ax
	mov ah, 0x40
	mov cx, text_end - text
	mov dx, text
	int 0x21
	mov ah, 0x3e
	int 0x21
	dos_exit 0
.fail:
	dos_exit 1
file_name db "HELLO.TXT", 0
text db "hello", 10
text_end:
