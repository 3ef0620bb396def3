; ATTR: writes the attribute word of the file named in the tail (INT 21h AX=4300h) as four
; hexadecimal digits and a line feed; "fail" and a line feed when there is none.
%include "guest.inc"
%include "tail_name.inc"
	org 0x100
start:
	tail_first_word
	mov ax, 0x4300
	mov dx, si
	int 0x21
	jc .fail
	mov di, digits
	mov bx, cx
	mov cx, 4
.hex:
	rol bx, 4
	mov al, bl
	and al, 0x0f
	add al, '0'
	cmp al, '9'
	jbe .store
	add al, 'A' - '0' - 10
.store:
	mov [di], al
	inc di
	loop .hex
	mov dx, digits
	mov cx, 5
	jmp .write
.fail:
	mov dx, failed
	mov cx, 5
.write:
	mov ah, 0x40
	mov bx, 1
	int 0x21
	dos_exit 0
digits db "0000", 10
failed db "fail", 10
