; INT 13h read, write and verify on the floppy (00h) and the first hard disk (80h), with
; every register set to a known value first. Each case is a record of 11 words, the
; registers after the call: AX BX CX DX SI DI BP SP DS ES FLAGS. The write cases write
; back what the read before them brought, so the images stay as they were. RESULT.BIN
; holds the records, then the two read buffers (3 sectors each).
	bits 16
	org 0x100
	KNOWN_SI equ 0x5151
	KNOWN_DI equ 0x5252
	KNOWN_BP equ 0x5353
start:
	cld
	mov word [case], cases
	mov word [out], records
.next:
	mov si, [case]
	cmp byte [si], 0xff
	je .done
	mov dl, [si]
	mov ah, [si + 1]
	mov al, [si + 2]
	mov cx, [si + 3]
	mov dh, [si + 5]
	mov bx, [si + 6]
	push cs
	pop es
	mov si, KNOWN_SI
	mov di, KNOWN_DI
	mov bp, KNOWN_BP
	clc
	int 0x13
	mov [cs:regs], ax
	mov [cs:regs + 2], bx
	mov [cs:regs + 4], cx
	mov [cs:regs + 6], dx
	mov [cs:regs + 8], si
	mov [cs:regs + 10], di
	mov [cs:regs + 12], bp
	mov [cs:regs + 14], sp
	mov [cs:regs + 16], ds
	mov [cs:regs + 18], es
	pushf
	pop word [cs:regs + 20]
	push cs
	pop ds
	push cs
	pop es
	mov si, regs
	mov di, [out]
	mov cx, 11
	rep movsw
	mov [out], di
	add word [case], 8
	jmp .next
.done:
	mov si, buffers
	mov di, [out]
	mov cx, 3 * 512
	rep movsw
	mov cx, di
	sub cx, records
	mov dx, records
	jmp write_result

%include "result_file.inc"

; drive, AH, AL, CX, DH, buffer
cases:
	db 0x00, 0x02, 3
	dw 0x0001
	db 0
	dw buffers
	db 0x00, 0x03, 3
	dw 0x0001
	db 0
	dw buffers
	db 0x00, 0x04, 3
	dw 0x0001
	db 0
	dw buffers
	db 0x80, 0x02, 3
	dw 0x0001
	db 1
	dw buffers + 3 * 512
	db 0x80, 0x03, 3
	dw 0x0001
	db 1
	dw buffers + 3 * 512
	db 0x80, 0x04, 3
	dw 0x0001
	db 1
	dw buffers + 3 * 512
	db 0xff

case: dw 0
out: dw 0
regs: times 11 dw 0
buffers: times 6 * 512 db 0xee
records:
