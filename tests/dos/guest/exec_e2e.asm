; Run by the real binary from C:: starts CHILD.EXE, asks for its return code and writes
; "code C type T" with CR LF to RESULT.TXT through FCB calls.
	bits 16
	org 0x100
start:
	mov sp, 0x0ff0
	mov ah, 0x4a               ; keep 4 KiB (ES = the PSP)
	mov bx, 0x100
	int 0x21
	mov [block + 4], cs
	push cs
	pop es
	mov dx, child
	mov bx, block
	mov ax, 0x4b00
	int 0x21
	jc .write
	mov ah, 0x4d
	int 0x21
	add al, '0'
	mov [text + 5], al
	add ah, '0'
	mov [text + 12], ah
.write:
	mov ah, 0x1a
	mov dx, text
	int 0x21
	mov ah, 0x16
	mov dx, fcb
	int 0x21
	mov word [fcb + 0x0e], text_end - text
	mov ah, 0x15
	mov dx, fcb
	int 0x21
	mov ah, 0x10
	mov dx, fcb
	int 0x21
	mov ax, 0x4c00
	int 0x21

child:	db 'CHILD.EXE', 0
tail:	db 0, 0x0d
block:	dw 0, tail, 0
	dd 0, 0
text:	db 'code ? type ?', 13, 10
text_end:
fcb:	db 0, 'RESULT  TXT'
	times 0x25 - 12 db 0
