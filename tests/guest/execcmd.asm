; EXECCMD: starts Z:\COMMAND.COM through INT 21h AX=4B00h with a command tail whose length
; byte says 200: " /c args " followed by x characters. Exits with 1 when the start fails.
%include "guest.inc"
	org 0x100
start:
	mov sp, stack_top
	mov ah, 0x4a                ; keep 64 KiB, free the rest for the child
	mov bx, 0x1000
	int 0x21
	mov di, tail_text + prefix_end - prefix
	mov cx, 200 - (prefix_end - prefix)
	mov al, 'x'
	rep stosb
	mov byte [di], 13
	mov [block + 4], cs         ; command tail segment
	mov [block + 8], cs         ; FCB 1 segment
	mov [block + 12], cs        ; FCB 2 segment
	mov ax, 0x4b00
	mov dx, command
	mov bx, block
	int 0x21
	jc .fail
	dos_exit 0
.fail:
	dos_exit 1
command db "Z:\COMMAND.COM", 0
block:
	dw 0                        ; environment: a copy of ours
	dw tail, 0
	dw 0x5c, 0
	dw 0x6c, 0
tail db 200
tail_text:
prefix db " /c args "
prefix_end:
	times 256 db 0
	times 256 db 0
stack_top:
