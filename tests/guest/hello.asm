; Creates HELLO.TXT holding "hello" and a line feed: the smallest proof that a program
; started by the shell reaches the host drive.
%include "guest.inc"
	org 0x100
start:
	mov dx, file_name
	mov si, text
	mov cx, text_end - text
	call write_file
	jc .fail
	dos_exit 0
.fail:
	dos_exit 1
%include "write_file.inc"
file_name db "HELLO.TXT", 0
text db "hello", 10
text_end:
