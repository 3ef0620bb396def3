; A floppy boot sector that loads a 20-sector file (sectors 2-21 of a 1.44 MB disk) to
; 1000:0000h in three INT 13h reads, moving BX itself between them as boot sectors do: it
; relies on the BIOS leaving BX as it was. Sector k of the file starts with the word k. The
; verdict, "BOOTOK" or "BOOTBAD" and the number of sectors found in place, goes to sector 25
; (head 1, sector 7); then the machine halts.
	bits 16
	org 0x7c00
start:
	cli
	xor ax, ax
	mov ss, ax
	mov sp, 0x7c00
	mov ds, ax
	sti
	mov [drive], dl
	mov ax, 0x1000
	mov es, ax
	xor bx, bx
	mov ax, 0x0209                 ; sectors 2-10
	mov cx, 0x0002
	xor dh, dh
	mov dl, [drive]
	int 0x13
	add bx, 9 * 512
	mov ax, 0x0208                 ; sectors 11-18
	mov cx, 0x000b
	xor dh, dh
	mov dl, [drive]
	int 0x13
	add bx, 8 * 512
	mov ax, 0x0203                 ; head 1, sectors 1-3
	mov cx, 0x0001
	mov dh, 1
	mov dl, [drive]
	int 0x13
	; count the sectors that start with their own number
	xor si, si
	xor cx, cx
	xor dx, dx
.check:
	cmp [es:si], cx
	jne .skip
	inc dx
.skip:
	add si, 512
	inc cx
	cmp cx, 20
	jb .check
	mov [found], dl
	cmp dl, 20
	je .good
	mov si, bad
	jmp .report
.good:
	mov si, good
.report:
	push ds
	pop es
	mov di, record
	mov cx, 8
	cld
	rep movsb
	mov bx, record
	mov ax, 0x0301
	mov cx, 0x0007
	mov dh, 1
	mov dl, [drive]
	int 0x13
.halt:
	cli
	hlt
	jmp .halt

good: db "BOOTOK", 0, 0
bad: db "BOOTBAD", 0
drive: db 0
	times 510 - ($ - $$) db 0
	dw 0xaa55
; the record written to sector 25 (outside the 512 bytes read from the image)
record: times 8 db 0
found: db 0
	times 512 - 9 db 0
