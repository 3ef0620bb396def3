; The country tables of AX=6502h, 6504h, 6505h, 6506h and 6507h: one record of 16 bytes per
; call (+00h flags, +02h CX, +04h the 5 bytes returned: id and far pointer, +09h the table's
; size word, +0Bh its first and +0Ch its last entry; the last three only for a table that
; is not empty), then the 14 terminators of 6505h's table, then AL after the case-map
; routine of AH=38h for 84h, 81h, A4h, 61h. RESULT.BIN holds it all.
	bits 16
	org 0x100
start:
	cld
	mov si, ids
	mov di, records
.next:
	lodsb
	or al, al
	jz .casemap
	mov ah, 0x65
	mov cx, 5
	push di
	lea di, [di + 4]
	clc
	int 0x21
	pop di
	pushf
	pop word [di]
	mov [di + 2], cx
	push ds
	lds bx, [di + 5]
	mov ax, [bx]
	mov [cs:di + 9], ax
	or ax, ax
	jz .empty
	mov cl, [bx + 2]
	mov [cs:di + 11], cl
	add bx, ax
	mov cl, [bx + 1]
	mov [cs:di + 12], cl
.empty:
	pop ds
	cmp byte [di + 4], 5
	jne .not_terminators
	push ds
	push si
	lds si, [di + 5]
	add si, 10
	push di
	mov di, terminators
	mov cx, 14
	rep movsb
	pop di
	pop si
	pop ds
.not_terminators:
	add di, 16
	jmp .next
.casemap:
	mov ax, 0x3800
	mov dx, country
	int 0x21
	mov ax, [country + 0x12]
	mov [casemap], ax
	mov ax, [country + 0x14]
	mov [casemap + 2], ax
	mov si, mapped
	mov cx, 4
.map:
	mov al, [si]
	call far [casemap]
	mov [si], al
	inc si
	loop .map
	mov cx, end - records
	mov dx, records
	jmp write_result

%include "result_file.inc"

ids: db 2, 4, 5, 6, 7, 0
casemap: dd 0
country: times 34 db 0
records: times 5 * 16 db 0
terminators: times 14 db 0
mapped: db 0x84, 0x81, 0xa4, 0x61
end:
