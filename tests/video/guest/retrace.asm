; Sets the register timing of mode 13h (449 lines) or, when the byte at 0FFh is 1, of mode
; 12h (525 lines), then counts rising edges of 3DAh bit 3 in the word at CS:0080h forever.
	org 0x100
	cli
	mov word [0x80], 0
	mov si, mode13_regs
	cmp byte [0xFF], 1
	jne .set
	mov si, mode12_regs
.set:
	call set_regs
	mov dx, 0x3DA
	xor bl, bl            ; previous bit 3
.poll:
	in al, dx
	and al, 0x08
	cmp al, bl
	je .poll
	mov bl, al
	test al, al
	jz .poll
	inc word [0x80]
	jmp .poll
%include "vgaregs.inc"
