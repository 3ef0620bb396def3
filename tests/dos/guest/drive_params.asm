; Allocation information and device parameters of A:, D:, C:, Z: and the absent Y:, one
; record of 64 bytes per drive:
;   +00h flags and +02h AX after AX=440Dh CX=0860h, +04h the 38 bytes of its record
;        (filled with EEh before the call)
;   +2Ah AX, +2Ch CX, +2Eh DX, +30h BX, +32h DS and +34h flags after AH=1Ch,
;   +36h the byte at DS:BX (when AL is not FFh)
; and a last record for AH=1Bh on the current drive (C:) at +2Ah. RESULT.BIN holds them.
	bits 16
	org 0x100
start:
	cld
	mov si, drives
	mov di, records
.next:
	lodsb
	or al, al
	jz .current
	mov [drive], al
	push di
	add di, 4
	mov cx, 38
	mov al, 0xee
	rep stosb
	pop di
	mov ax, 0x440d
	mov bl, [drive]
	mov cx, 0x0860
	lea dx, [di + 4]
	call dos_store
	sub di, 4
	mov ah, 0x1c
	mov dl, [drive]
	call allocation
	add di, 64
	jmp .next
.current:
	mov ah, 0x1b
	call allocation
	add di, 64
	mov cx, di
	sub cx, records
	mov dx, records
	jmp write_result

; AH = 1Bh or 1Ch (DL = drive): the answer into the record at DI.
allocation:
	push ds
	clc
	int 0x21
	pushf
	mov [cs:di + 0x2a], ax
	mov [cs:di + 0x2c], cx
	mov [cs:di + 0x2e], dx
	mov [cs:di + 0x30], bx
	mov [cs:di + 0x32], ds
	pop word [cs:di + 0x34]
	cmp al, 0xff
	je .none
	mov al, [bx]
	mov [cs:di + 0x36], al
.none:
	pop ds
	ret

%include "result_file.inc"

drives: db 1, 4, 3, 26, 25, 0
drive: db 0
records: times 6 * 64 db 0
