; Console output through DOS: "Hello" CR LF "DOS" to handle 1 with INT 21h AH 40h, then
; "!" with AH 02h. Runs at PSP:0100h and returns with RETF.
	org 0x100
	push cs
	pop ds
	mov ah, 0x40
	mov bx, 1
	mov cx, text_end - text
	mov dx, text
	int 0x21
	mov ah, 0x02
	mov dl, '!'
	int 0x21
	retf
text: db 'Hello', 13, 10, 'DOS'
text_end:
