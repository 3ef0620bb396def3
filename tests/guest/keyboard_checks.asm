; The keyboard controller as a guest sees it. The test queues right Ctrl pressed and
; released before the run. Results at 0000:0500h:
;   +0 number of IRQ 1s   +1 byte port 60h gave after 64h <- D0h (with A20 switched on
;   through 64h <- D1h, 60h <- DFh)   +2 XOR of two reads of port 61h
;   +20h.. the bytes the IRQ 1 handler read from port 60h
; Run as a far procedure at 1000:0000; returns with RETF.
	bits 16
	org ORG
start:
	cli
	xor ax, ax
	mov ds, ax
	mov es, ax
	mov di, 0x500
	mov cx, 0x30
	rep stosb
	mov word [0x09*4], irq1
	mov [0x09*4+2], cs
	sti
.wait:
	cmp byte [0x500], 4
	jb .wait
	cli
	mov al, 0xD1
	out 0x64, al
	mov al, 0xDF
	out 0x60, al
	mov al, 0xD0
	out 0x64, al
.full:
	in al, 0x64
	test al, 1
	jz .full
	in al, 0x60
	mov [0x501], al
	in al, 0x61
	mov ah, al
	in al, 0x61
	xor al, ah
	mov [0x502], al
	retf

irq1:
	push ax
	push bx
	in al, 0x60
	xor bx, bx
	mov bl, [0x500]
	mov [0x520+bx], al
	inc byte [0x500]
	mov al, 0x20
	out 0x20, al
	pop bx
	pop ax
	iret
