; AH=67h while five files are open (handles 5-9): BX = 0, 20, 30 and 0 again (the program
; first shrinks its block to 64 KB, as programs do, so a larger table finds memory). After each call
; every file takes a 2-byte write. Records of words: flags and AX of AH=67h, then flags and
; AX of the five writes; at the end the first 8 bytes of each file read back from its
; start (flags, AX of the read, then the bytes). RESULT.BIN holds them.
	bits 16
	org 0x100
start:
	cld
	mov ah, 0x4a                   ; give back the memory above 64 KB for the larger table
	mov bx, 0x1000
	int 0x21
	mov di, records
	mov si, names
	mov cx, 5
.create:
	push cx
	mov ah, 0x3c
	xor cx, cx
	mov dx, si
	int 0x21
	pop cx
	add si, 6
	loop .create
	mov si, counts
.count:
	lodsw
	cmp ax, 0xffff
	je .read_back
	mov bx, ax
	mov ah, 0x67
	call dos_store
	mov byte [text + 1], '0'
	mov bx, 5
.write:
	mov ah, 0x40
	mov cx, 2
	mov dx, text
	call dos_store
	inc byte [text + 1]
	inc bx
	cmp bx, 10
	jb .write
	inc byte [text]
	jmp .count
.read_back:
	mov bx, 5
.read:
	mov ax, 0x4200
	xor cx, cx
	xor dx, dx
	int 0x21
	mov ah, 0x3f
	mov cx, 8
	lea dx, [di + 4]
	call dos_store
	add di, 8
	inc bx
	cmp bx, 10
	jb .read
	mov cx, di
	sub cx, records
	mov dx, records
	jmp write_result

%include "result_file.inc"

names: db "F1.TX", 0, "F2.TX", 0, "F3.TX", 0, "F4.TX", 0, "F5.TX", 0
counts: dw 0, 20, 30, 0, 0xffff
text: db "A0"
records:
