; Prints, as hex words separated by blanks and ended by CR LF: the upper-memory link state
; (INT 21h AX=5802h), the allocation strategy (AX=5800h), the free extended memory in KB
; (XMS function 08h, FFFF without a driver) and the free expanded pages (INT 67h AH=42h,
; FFFF without a driver). With "s" as its argument it first links upper memory and sets the
; strategy 81h (upper memory first, best fit); with "r" it puts back unlinked and 0.
%include "guest.inc"
	org 0x100
start:
	mov bx, 1
	mov cx, 0x81
	cmp byte [0x82], 's'
	je .set
	xor bx, bx
	xor cx, cx
	cmp byte [0x82], 'r'
	jne .show
.set:
	mov ax, 0x5803
	int 0x21
	mov bx, cx
	mov ax, 0x5801
	int 0x21
.show:
	mov ax, 0x5802
	int 0x21
	xor ah, ah
	call print_word
	mov ax, 0x5800
	int 0x21
	call print_word
	mov ax, 0x4300
	int 0x2f
	mov dx, 0xffff
	cmp al, 0x80
	jne .no_xms
	mov ax, 0x4310
	int 0x2f
	mov [xms], bx
	mov [xms + 2], es
	mov ah, 0x08
	call far [xms]
.no_xms:
	mov ax, dx
	call print_word
	mov ax, 0x3d00
	mov dx, emm_name
	int 0x21
	mov bx, 0xffff
	jc .no_ems
	mov bx, ax
	mov ah, 0x3e
	int 0x21
	mov ah, 0x42
	int 0x67
.no_ems:
	mov ax, bx
	call print_word
	mov dx, crlf
	mov ah, 0x09
	int 0x21
	dos_exit 0

; Prints AX as four hex digits and a blank.
print_word:
	push bx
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
	mov dl, ' '
	mov ah, 0x02
	int 0x21
	pop bx
	ret
xms dd 0
emm_name db "EMMXXXX0", 0
crlf db 13, 10, '$'
