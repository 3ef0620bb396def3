; Line input (AH=0Ah) from a redirected standard input, one call per entry of the table of
; buffer maxima. Each call is a record of 16 bytes: the maximum, the count byte and the 14
; bytes from offset 2 (the buffer is filled with EEh before the call). Then AL of AH=0Bh
; and AL and the flags of AH=06h DL=FFh at the end of the file; AL of AH=0Bh before the
; first call comes first of all. RESULT.BIN holds it all.
	bits 16
	org 0x100
start:
	cld
	mov di, records
	mov ah, 0x0b
	int 0x21
	stosb
	mov si, maxima
.next:
	lodsb
	or al, al
	jz .status
	push si
	push di
	mov di, buffer
	push ax
	mov al, 0xee
	mov cx, 16
	rep stosb
	pop ax
	mov [buffer], al
	mov ah, 0x0a
	mov dx, buffer
	int 0x21
	pop di
	mov si, buffer
	mov cx, 16
	rep movsb
	pop si
	jmp .next
.status:
	mov ah, 0x0b
	int 0x21
	stosb
	mov ah, 0x06
	mov dl, 0xff
	int 0x21
	stosb
	pushf
	pop ax
	stosw
	mov cx, di
	sub cx, records
	mov dx, records
	jmp write_result

%include "result_file.inc"

maxima: db 10, 10, 10, 10, 5, 1, 2, 10, 10, 0
buffer: times 16 db 0
records:
