; Rising edges of 3DAh bit 3 over one second of the interval timer. Entry 0 sets the
; register timing of mode 13h (449 lines), entry 1 that of mode 12h (525 lines). Counter 0
; runs at 100 Hz (count 11932); after 10 ticks of settling the edges seen during the next
; 100 ticks are stored as a word at 0000:0500h. Far procedures at 1000:0000h + 3 x entry.
	org 0
	jmp near timing449
	jmp near timing525

timing449:
	mov si, mode13_regs
	jmp measure
timing525:
	mov si, mode12_regs
measure:
	push ds
	push es
	push cs
	pop ds
	cli
	call set_regs
	xor ax, ax
	mov es, ax
	push word [es:0x20]
	push word [es:0x22]
	mov word [es:0x20], irq0
	mov [es:0x22], cs
	mov al, 0x34          ; counter 0, both bytes, mode 2
	out 0x43, al
	mov ax, 11932
	out 0x40, al
	mov al, ah
	out 0x40, al
	in al, 0x21
	push ax
	and al, 0xFE
	out 0x21, al
	mov word [ticks], 0
	sti
.settle:
	cmp word [ticks], 10
	jb .settle
	mov word [edges], 0
	mov dx, 0x3DA
	xor bl, bl            ; bit 3 at the previous read
.poll:
	cmp word [ticks], 110
	jae .done
	in al, dx
	and al, 0x08
	cmp al, bl
	je .poll
	mov bl, al
	test al, al
	jz .poll
	inc word [edges]
	jmp .poll
.done:
	cli
	mov ax, [edges]
	mov [es:0x500], ax
	pop ax
	out 0x21, al
	pop word [es:0x22]
	pop word [es:0x20]
	pop es
	pop ds
	retf

irq0:
	inc word [cs:ticks]
	push ax
	mov al, 0x20
	out 0x20, al
	pop ax
	iret

ticks: dw 0
edges: dw 0
%include "vgaregs.inc"
