; Drives the keyboard IRQ stub (INT 09h, installed by the test) through its INT 15h AH=4Fh
; intercept. The intercept below records AX and returns with CF as byte 0000:0520h says
; (1: keep the key, so the stub calls its handler; 0: swallow it). A test device raises
; IRQ 1. Results at 0000:0500h:
;   +0 AX seen by the intercept (word)   +2 intercept calls   +3 master ISR after the IRQ
	bits 16
	org ORG
start:
	cli
	xor ax, ax
	mov es, ax
	mov byte [es:0x502], 0
	mov word [es:0x15*4], int15
	mov [es:0x15*4+2], cs
	sti
.wait:
	cmp byte [es:0x502], 0
	je .wait
	mov cx, 100              ; let the stub finish its EOI
.settle:
	loop .settle
	cli
	mov al, 0x0B
	out 0x20, al
	in al, 0x20
	mov [es:0x503], al
	retf

int15:
	mov [es:0x500], ax
	inc byte [es:0x502]
	cmp byte [es:0x520], 0
	je .swallow
	stc
	retf 2
.swallow:
	clc
	retf 2
