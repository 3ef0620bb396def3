; An MZ program with a hand-written header and one relocation. It stores its PSP (ES at
; entry), CS, the relocated word, SS and SP at 0000:0500h and ends with code 7.
	bits 16
	org 0
header:
	db 'MZ'
	dw (image_end - header) % 512    ; bytes on the last page (not used)
	dw (image_end - header + 511) / 512
	dw 1                             ; relocations
	dw (image - header) / 16         ; header paragraphs
	dw 0x20                          ; minimum extra paragraphs
	dw 0xffff                        ; maximum extra paragraphs
	dw 0                             ; SS
	dw 0x0300                        ; SP
	dw 0                             ; checksum
	dw entry - image                 ; IP
	dw 0                             ; CS
	dw relocations - header
	dw 0
relocations:
	dw fixup - image + 1, 0
	align 16, db 0
image:
entry:
	xor bx, bx
	mov ds, bx
	mov [0x500], es
	mov [0x502], cs
fixup:
	mov ax, 0x1234
	mov [0x504], ax
	mov [0x506], ss
	mov [0x508], sp
	mov ax, 0x4c07
	int 0x21
image_end:
