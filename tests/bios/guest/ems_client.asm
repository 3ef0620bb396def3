; An EMS client (a .COM program under DOS, or a flat binary in the test harness): finds EMMXXXX0, then calls INT 67h. Records of three words (AX, BX, DX)
; at 0000:0500h + 6 * n:
;   0: AX=4400h on EMMXXXX0 (DX = information)   1: AX=4402h subfunction 02h (BX = bytes)
;   2: AH=41h   3: AH=42h   4: AH=46h   5: AH=43h BX=0   6: AH=43h BX=4 (handle A)
;   7: E400:0000 with page 0 in slot 1 (BX)      8: the same with page 2 (BX)
;   9: AH=44h AL=1 BX=FFFFh, then E400:0000 (BX)
;   10: AH=47h   11: AH=47h again   12: AH=48h for handle 0 without a saved map
;   13: AH=50h AL=01h with segment D000h          14: AH=4Eh AL=03h
;   15: AH=57h move 40000 bytes into A page 0 and back (DX = 1 when equal)
;   16: AH=57h overlapping conventional move     17: overlapping exchange
;   18: length 100001h   19: conventional region past FFFFFh
;   20: AH=45h with A mapped in slot 0, then E000:0000 (BX)
;   21: a new handle B filled with 5A5Ah, then E000:0000 (BX)
;   22: AH=5301h on B then AH=5401h (DX = handle)  23: AH=5401h with an unknown name
;   24: INT 4Bh AX=8102h (DX = the flags)   25: AH=4Bh   26: AH=4Ch on B   27: AX=4F02h BL=3
;   28: AX=5402h   29: AX=5800h (BX = CX)   30: AH=5Ah AL=01h   31: AH=45h on B twice (the second)
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor di, di
	mov ax, 0x3d00
	mov dx, emm_name
	int 0x21
	mov [file], ax
	mov bx, ax
	mov ax, 0x4400
	int 0x21
	call store
	mov ax, 0x4402
	mov bx, [file]
	mov cx, 2
	mov dx, ioctl
	int 0x21
	mov bx, [ioctl]
	call store
	mov ah, 0x41
	call ems
	mov ah, 0x42
	call ems
	mov ah, 0x46
	call ems
	mov ah, 0x43
	mov bx, 0
	call ems
	mov ah, 0x43
	mov bx, 4
	call ems
	mov [handle_a], dx
	; page 0 and page 2 through slot 1
	mov ax, 0xe400
	mov es, ax
	mov bx, 0
	call map1
	mov word [es:0], 0xaaaa
	mov bx, 2
	call map1
	mov word [es:0], 0x2222
	mov bx, 0
	call map1
	mov bx, [es:0]
	call store
	mov bx, 2
	call map1
	mov bx, [es:0]
	call store
	mov bx, 0xffff
	call map1
	mov bx, [es:0]
	call store
	mov ah, 0x47
	mov dx, [handle_a]
	call ems
	mov ah, 0x47
	mov dx, [handle_a]
	call ems
	mov ah, 0x48
	mov dx, 0
	call ems
	mov ax, 0x5001
	mov cx, 1
	mov dx, [handle_a]
	mov si, multiple
	call ems
	mov ax, 0x4e03
	call ems
	; 40000 bytes of the program's own memory into page 0 of A and back to 2000h above
	mov ax, [handle_a]
	mov [to_ems + 0x0c], ax
	mov [from_ems + 0x05], ax
	mov [to_ems + 0x09], cs
	mov ax, cs
	add ax, 0x1000
	mov [from_ems + 0x10], ax
	mov si, to_ems
	mov ax, 0x5700
	int 0x67
	mov si, from_ems
	mov ax, 0x5700
	int 0x67
	push ds
	mov ax, cs
	add ax, 0x1000
	mov es, ax
	push di
	xor si, si
	xor di, di
	mov cx, 40000
	repe cmpsb
	pop di
	pop ds
	mov dx, 0
	jne .differs
	mov dx, 1
.differs:
	call store
	mov [overlap + 0x09], cs
	mov [overlap + 0x10], cs
	mov si, overlap
	mov ax, 0x5700
	call ems
	mov si, overlap
	mov ax, 0x5701
	call ems
	mov si, too_long
	mov ax, 0x5700
	call ems
	mov si, wraps
	mov ax, 0x5700
	call ems
	; release with a mapped page, then a new handle's data must not show through
	mov ax, 0x4400
	mov bx, 0
	mov dx, [handle_a]
	int 0x67
	mov ah, 0x45
	mov dx, [handle_a]
	int 0x67
	mov bx, 0xe000
	mov es, bx
	mov bx, [es:0]
	call store
	mov ah, 0x43
	mov bx, 4
	int 0x67
	mov [handle_b], dx
	mov [fill + 0x0c], dx
	mov [fill + 0x09], cs
	mov si, fill
	mov ax, 0x5700
	int 0x67
	mov bx, [es:0]
	call store
	mov ax, 0x5301
	mov dx, [handle_b]
	mov si, name_b
	int 0x67
	mov ax, 0x5401
	mov si, name_b
	call ems
	mov ax, 0x5401
	mov si, name_none
	call ems
	mov ax, 0x8102
	int 0x4b
	pushf
	pop dx
	call store
	mov ah, 0x4b
	call ems
	mov ah, 0x4c
	mov dx, [handle_b]
	call ems
	mov ax, 0x4f02
	mov bl, 3
	call ems
	mov ax, 0x5402
	call ems
	push ds
	pop es
	push di
	mov di, buffer
	mov ax, 0x5800
	int 0x67
	pop di
	mov bx, cx
	call store
	mov ax, 0x5a01
	call ems
	mov ah, 0x45
	mov dx, [handle_b]
	int 0x67
	mov ah, 0x45
	mov dx, [handle_b]
	call ems
	jmp finish

%include "driver_finish.inc"

map1:
	mov ax, 0x4401
	mov dx, [handle_a]
	int 0x67
	ret

ems:
	int 0x67
	; on into store
%include "driver_store.inc"

emm_name: db "EMMXXXX0", 0
file: dw 0
ioctl: db 2, 0
handle_a: dw 0
handle_b: dw 0
multiple: dw 0, 0xd000
; length, then source and destination: type, handle, offset, segment or page
to_ems: dd 40000
	db 0
	dw 0, 0, 0
	db 1
	dw 0, 0, 0
from_ems: dd 40000
	db 1
	dw 0, 0, 0
	db 0
	dw 0, 0, 0
overlap: dd 16
	db 0
	dw 0, pattern, 0
	db 0
	dw 0, pattern + 4, 0
too_long: dd 0x100001
	db 0
	dw 0, 0, 0
	db 0
	dw 0, 0, 0x1000
wraps: dd 0x20
	db 0
	dw 0, 0xfff0, 0xffff
	db 0
	dw 0, 0, 0x1000
fill: dd 2
	db 0
	dw 0, fill_word, 0
	db 1
	dw 0, 0, 0
fill_word: dw 0x5a5a
name_b: db "GAMEDATA"
name_none: db "NOBODY", 0, 0
pattern: db "0123456789ABCDEFGHIJ"
buffer: times 16 db 0
