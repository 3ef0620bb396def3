; Writes every controller command this emulation does not model, then checks that the
; machine still works and that a poll acknowledges the request. Results at 0000:0500h:
;   +0 poll result with IRQ 3 requested (83h expected)   +1 master ISR after the poll (08h)
;   +2 poll result with nothing requested (00h)          +3 delivered IRQ 3 count after EOI (0)
;   +4 marker 5Ah when the end was reached
; A test device raises IRQ 3 at 1 ms; the program polls with interrupts disabled.
	bits 16
	org ORG
start:
	cli
	xor ax, ax
	mov es, ax
	mov word [es:0x0B*4], irq3
	mov [es:0x0B*4+2], cs
	mov byte [es:0x503], 0
	; ICW1: 4-byte interval, level-triggered, ICW4 needed; then ICW2-ICW4 with 8085 mode and
	; special fully nested mode.
	mov al, 0x1D
	out 0x20, al
	mov al, 0x08
	out 0x21, al
	mov al, 0x04
	out 0x21, al
	mov al, 0x10
	out 0x21, al
	; ICW1 with the 8080/8085 address bits 5-7 set, then a normal x86 ICW4 again.
	mov al, 0xF1
	out 0x20, al
	mov al, 0x08
	out 0x21, al
	mov al, 0x04
	out 0x21, al
	mov al, 0x01
	out 0x21, al
	; Rotations: on non-specific EOI, on specific EOI, set priority, rotate in auto-EOI.
	mov al, 0xA0
	out 0x20, al
	mov al, 0xE3
	out 0x20, al
	mov al, 0xC5
	out 0x20, al
	mov al, 0x80
	out 0x20, al
	mov al, 0x00
	out 0x20, al
	; Unmask line 3 and wait (interrupts off) until the device has raised it.
	mov al, 0xF0
	out 0x21, al
.wait:
	mov al, 0x0A
	out 0x20, al
	in al, 0x20
	test al, 0x08
	jz .wait
	mov al, 0x0C             ; poll
	out 0x20, al
	in al, 0x20
	mov [es:0x500], al
	mov al, 0x0B
	out 0x20, al
	in al, 0x20
	mov [es:0x501], al
	mov al, 0x0C
	out 0x20, al
	in al, 0x20
	mov [es:0x502], al
	mov al, 0x63             ; specific EOI for line 3
	out 0x20, al
	sti                      ; the polled request was acknowledged: no interrupt follows
	mov cx, 2000
.idle:
	loop .idle
	cli
	mov byte [es:0x504], 0x5A
	retf

irq3:
	inc byte [es:0x503]
	push ax
	mov al, 0x20
	out 0x20, al
	pop ax
	iret
