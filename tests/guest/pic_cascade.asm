; IRQ 5 is in service with interrupts enabled when IRQ 12 arrives (both raised by test
; devices). The handlers record the in-service bytes in the result block at 0000:0500h:
;   +0 master ISR in the IRQ 12 handler   +1 slave ISR in the IRQ 12 handler
;   +2 master ISR after IRQ 12's two EOIs +3 master ISR after IRQ 5's own EOI
;   +4 number of IRQ 5 entries            +5 number of IRQ 12 entries
; Run as a far procedure at 1000:0000; returns with RETF.
	bits 16
	org ORG
start:
	cli
	xor ax, ax
	mov es, ax
	mov di, 0x500
	mov cx, 8
	rep stosb
	mov word [es:0x0D*4], irq5
	mov [es:0x0D*4+2], cs
	mov word [es:0x74*4], irq12
	mov [es:0x74*4+2], cs
	in al, 0x21
	and al, ~0x24            ; lines 5 and 2
	out 0x21, al
	in al, 0xA1
	and al, ~0x10            ; line 12
	out 0xA1, al
	sti
.wait:
	cmp byte [es:0x506], 2   ; progress: 1 after IRQ 12, 2 after IRQ 5 ended
	jne .wait
	cli
	retf

irq5:
	push ax
	inc byte [es:0x504]
	sti
.w:
	cmp byte [es:0x506], 1
	jne .w
	mov al, 0x0B
	out 0x20, al
	in al, 0x20
	mov [es:0x502], al
	mov al, 0x20
	out 0x20, al
	mov al, 0x0B
	out 0x20, al
	in al, 0x20
	mov [es:0x503], al
	mov byte [es:0x506], 2
	pop ax
	iret

irq12:
	push ax
	inc byte [es:0x505]
	mov al, 0x0B
	out 0x20, al
	in al, 0x20
	mov [es:0x500], al
	mov al, 0x0B
	out 0xA0, al
	in al, 0xA0
	mov [es:0x501], al
	mov al, 0x20             ; the mouse return path: EOI to the slave, then the master
	out 0xA0, al
	out 0x20, al
	mov byte [es:0x506], 1
	pop ax
	iret
