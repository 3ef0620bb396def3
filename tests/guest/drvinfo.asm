; DRVINFO: for the drive letter in the tail, writes what INT 21h AH=36h reports: sectors per
; cluster, free clusters and bytes per sector, as "SSSS FFFF BBBB" and a line feed.
%include "guest.inc"
	org 0x100
start:
	mov dl, [0x82]              ; the letter after the tail's blank
	and dl, 0xdf
	sub dl, 'A' - 1
	mov ah, 0x36
	int 0x21
	mov di, text
	push cx
	push bx
	call hex
	pop ax
	call hex
	pop ax
	call hex
	mov byte [di - 1], 10
	mov ah, 0x40
	mov bx, 1
	mov cx, 15
	mov dx, text
	int 0x21
	dos_exit 0

; Writes AX as four hex digits and a blank at DI.
hex:
	mov cx, 4
.digit:
	rol ax, 4
	mov bl, al
	and bl, 0x0f
	add bl, '0'
	cmp bl, '9'
	jbe .store
	add bl, 'A' - '0' - 10
.store:
	mov [di], bl
	inc di
	loop .digit
	mov byte [di], ' '
	inc di
	ret
text times 15 db 0
