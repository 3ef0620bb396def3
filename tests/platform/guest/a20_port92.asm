; Switches the A20 gate through port 92h and reports through port E9h what memory shows:
; with the gate on, FFFF:0010 and 0000:0000 are distinct bytes; with it off they alias.
; A reset request through bit 0 is refused and the program keeps running.
; Loaded at physical 10000h and entered at 1000:0000 on the CPU test bench.
bits 16
org 0

%define REPORT 0xe9

start:
	xor ax, ax
	mov ds, ax
	mov ax, 0xffff
	mov es, ax

	; Gate on: two distinct bytes.
	mov al, 0x02
	out 0x92, al
	mov byte [ds:0x0000], 0x11
	mov byte [es:0x0010], 0x22
	mov al, [ds:0x0000]
	out REPORT, al
	mov al, [es:0x0010]
	out REPORT, al
	in al, 0x92
	out REPORT, al

	; Gate off: FFFF:0010 is 0000:0000.
	xor al, al
	out 0x92, al
	mov byte [es:0x0010], 0x33
	mov al, [ds:0x0000]
	out REPORT, al
	in al, 0x92
	out REPORT, al

	; Reset request: refused, reads back clear, and execution goes on.
	mov al, 0x01
	out 0x92, al
	in al, 0x92
	out REPORT, al
	mov al, 0xaa
	out REPORT, al
	hlt
