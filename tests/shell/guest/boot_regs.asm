; A boot sector that records the registers it was started with (DL names the boot drive)
; in sector 2 of its own disk through INT 13h, then halts.
bits 16
org 0x7C00

start:
	mov [rec_dl], dl
	mov [rec_bx], bx
	mov [rec_cx], cx
	mov [rec_sp], sp
	mov ax, ss
	mov [rec_ss], ax
	mov ax, cs
	mov [rec_cs], ax
	sti
	mov bx, record            ; ES:BX = the record (ES is 0)
	mov ax, 0x0301            ; write one sector
	mov cx, 0x0002            ; cylinder 0, sector 2
	mov dh, 0                 ; head 0; DL is still the boot drive
	int 0x13
halt:
	hlt
	jmp halt

record:   db "BOOTREGS"
rec_dl:   db 0xEE
rec_bx:   dw 0
rec_cx:   dw 0
rec_sp:   dw 0
rec_ss:   dw 0
rec_cs:   dw 0xEEEE

	times 510 - ($ - $$) db 0
	dw 0xAA55
