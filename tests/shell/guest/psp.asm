; Prints its PSP segment (INT 21h AH=62h) as four hex digits and CR LF on standard output.
%include "guest.inc"
	org 0x100
start:
	mov ah, 0x62
	int 0x21
	mov ax, bx
	call print_word
	mov dx, crlf
	mov ah, 0x09
	int 0x21
	dos_exit 0

; Prints AX as four hex digits.
print_word:
	mov cx, 4
.next:
	rol ax, 4
	push ax
	and al, 0x0f
	add al, '0'
	cmp al, '9'
	jbe .digit
	add al, 'A' - '9' - 1
.digit:
	mov dl, al
	mov ah, 0x02
	int 0x21
	pop ax
	loop .next
	ret
crlf db 13, 10, '$'
