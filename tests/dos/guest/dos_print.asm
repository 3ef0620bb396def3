; Console through INT 21h: prints with AH=09h, 02h and 40h, reads keys with AH=01h, 08h and
; 0Ah, and asks the kernel for its version, list of lists and PSP. Results at 0000:0500h:
;   +00h AX after AH=40h   +02h AL of AH=01h   +03h AL of AH=08h
;   +04h count of AH=0Ah, then the bytes stored (+05h..)
;   +10h AX of AH=30h   +12h ES, +14h BX of AH=52h, +16h the word at ES:[BX-2]
;   +18h BX of AH=62h
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor ax, ax
	mov es, ax
	mov ah, 0x09
	mov dx, greeting
	int 0x21
	mov ah, 0x02
	mov dl, '!'
	int 0x21
	mov ah, 0x40
	mov bx, 1
	mov cx, line_end - line
	mov dx, line
	int 0x21
	mov [es:0x500], ax
	mov ah, 0x01
	int 0x21
	mov [es:0x502], al
	mov ah, 0x08
	int 0x21
	mov [es:0x503], al
	mov byte [buffer], 5
	mov ah, 0x0a
	mov dx, buffer
	int 0x21
	mov si, buffer + 1
	mov di, 0x504
	mov cx, 7
	cld
	rep movsb
	mov ax, 0x3000
	int 0x21
	mov [es:0x510], ax
	push es
	mov ah, 0x52
	int 0x21
	mov ax, es
	mov cx, [es:bx-2]
	pop es
	mov [es:0x512], ax
	mov [es:0x514], bx
	mov [es:0x516], cx
	mov ah, 0x62
	int 0x21
	mov [es:0x518], bx
	retf

greeting db "Hi$"
line db 13, 10, "ok", 10
line_end:
buffer times 8 db 0
