; Corrupts the memory control block chain three ways (a bad type byte, a size that wraps
; past segment FFFFh, a size that loops the chain back to its start) and after each calls
; AH=48h, 4Ah, 49h and 5803h. AX and the flags of each call go to 0000:0500h + 4 * n, four
; calls per corruption; the chain is mended in between. Record 12 is an allocation after
; the last repair.
	bits 16
	org ORG
start:
	push cs
	pop ds
	mov ah, 0x48
	mov bx, 0x100
	int 0x21
	mov [block_a], ax
	mov ah, 0x48
	mov bx, 0x100
	int 0x21
	mov [block_b], ax
	xor ax, ax
	mov es, ax
	mov di, 0x500

	mov ax, [block_a]
	dec ax
	mov fs, ax
	mov byte [fs:0], 'X'           ; bad type byte
	call four_calls
	mov byte [fs:0], 'M'

	mov word [fs:3], 0xfff0        ; wraps past FFFFh
	call four_calls
	mov ax, 0x0102                 ; next = start of the chain
	sub ax, [block_a]
	mov [fs:3], ax
	call four_calls
	mov word [fs:3], 0x100

	mov ah, 0x48
	mov bx, 0x10
	call dos
	retf

four_calls:
	mov ah, 0x48
	mov bx, 0x10
	call dos
	push es
	mov es, [block_b]
	mov ah, 0x4a
	mov bx, 0x200
	call dos_keep_es
	mov ah, 0x49
	call dos_keep_es
	pop es
	mov ax, 0x5803
	mov bx, 1
	call dos
	ret

; INT 21h, then AX and FLAGS to 0000:DI.
dos:
	clc
	int 0x21
	pushf
	stosw
	pop ax
	stosw
	ret

; The same while ES holds a block: the results go through FS = 0.
dos_keep_es:
	clc
	int 0x21
	pushf
	push fs
	push bx
	xor bx, bx
	mov fs, bx
	mov [fs:di], ax
	mov bx, sp
	mov ax, [ss:bx+4]
	mov [fs:di+2], ax
	add di, 4
	pop bx
	pop fs
	popf
	ret

block_a dw 0
block_b dw 0
