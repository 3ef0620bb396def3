; An XMS client (a .COM program under DOS, or a flat binary in the test harness): finds the driver through INT 2Fh and calls its far entry. Records of three
; words (AX, BX, DX) at 0000:0500h + 6 * n:
;   0: AX=4300h            1: AX=4310h (DX = ES)   2: AH=00h          3: AH=08h
;   4: AH=09h DX=5         5: AH=0Eh               6-7: AH=0Ch twice  8-10: AH=0Dh three times
;   11: AH=0Ch             12: AH=0Fh BX=8 (locked) 13: AH=0Ah (locked) 14: AH=0Dh 15: AH=0Ah
;   16: AH=09h DX=1        17: move 100 bytes from offset 1000     18: from offset 1024
;   19: move ending past 10FFF0h   20: round trip through the block (DX = 1 when equal)
;   21: AH=0Ah             22: AH=08h              23: AH=12h         24: AH=01h
;   25: AH=07h after AH=03h        26: AH=07h after AH=04h
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor di, di
	mov ax, 0x4300
	int 0x2f
	call store
	mov ax, 0x4310
	int 0x2f
	mov [entry], bx
	mov [entry + 2], es
	mov dx, es
	call store
	mov ah, 0x00
	call xms_store
	mov ah, 0x08
	call xms_store
	mov ah, 0x09
	mov dx, 5
	call xms_store
	mov [block], dx
	mov ah, 0x0e
	call xms_block
	mov ah, 0x0c
	call xms_block
	mov ah, 0x0c
	call xms_block
	mov ah, 0x0d
	call xms_block
	mov ah, 0x0d
	call xms_block
	mov ah, 0x0d
	call xms_block
	mov ah, 0x0c
	call xms_block
	mov ah, 0x0f
	mov bx, 8
	mov dx, [block]
	call far [entry]
	call store
	mov ah, 0x0a
	call xms_block
	mov ah, 0x0d
	call xms_block
	mov ah, 0x0a
	call xms_block
	; a 1 KB block for the move checks
	mov ah, 0x09
	mov dx, 1
	call xms_store
	mov [small], dx
	mov [bad_move + 4], dx
	mov word [bad_move + 6], 1000
	mov si, bad_move
	call move
	mov word [bad_move + 6], 1024
	mov si, bad_move
	call move
	mov si, far_move
	call move
	; round trip: pattern -> block -> copy, then compare
	mov ax, [small]
	mov [to_block + 10], ax
	mov [from_block + 4], ax
	mov [to_block + 8], cs
	mov [from_block + 14], cs
	mov si, to_block
	mov ah, 0x0b
	call far [entry]
	mov si, from_block
	mov ah, 0x0b
	call far [entry]
	push ds
	pop es
	mov si, pattern
	push di
	mov di, copy
	mov cx, 16
	repe cmpsb
	pop di
	mov dx, 0
	jne .differs
	mov dx, 1
.differs:
	call store
	mov ah, 0x0a
	mov dx, [small]
	call xms_store
	mov ah, 0x08
	call xms_store
	mov ah, 0x12
	call xms_store
	mov ah, 0x01
	call xms_store
	mov ah, 0x03
	call far [entry]
	mov ah, 0x07
	call xms_store
	mov ah, 0x04
	call far [entry]
	mov ah, 0x07
	call xms_store
	jmp finish

%include "driver_finish.inc"

xms_block:
	mov dx, [block]
xms_store:
	mov bx, 0
	call far [entry]
	; on into store
%include "driver_store.inc"

move:
	mov ah, 0x0b
	mov bx, 0
	call far [entry]
	jmp store

entry: dd 0
block: dw 0
small: dw 0
; length, source handle, source offset, destination handle, destination far pointer
bad_move: dd 100
	dw 0
	dd 0
	dw 0
	dw buffer, 0
far_move: dd 0x20
	dw 0
	dw 0xfff0, 0xffff
	dw 0
	dw buffer, 0
to_block: dd 16
	dw 0
	dw pattern, 0
	dw 0
	dd 0
from_block: dd 16
	dw 0
	dd 0
	dw 0
	dw copy, 0
pattern: db "Tarvik XMS test!"
copy: times 16 db 0
buffer: times 128 db 0
