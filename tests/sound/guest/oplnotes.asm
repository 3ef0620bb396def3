; Creates READY, waits for a key, plays three notes on channel 0 (writing no register 00h-03h, which a raw
; OPL capture cannot tell from its delay codes), creates DONE.TXT and waits for a key again.
%include "guest.inc"
	org 0x100

start:
	call create_ready
	xor ah, ah
	int 0x16
	mov si, voice
	call regs
	mov si, notes
.note:
	lodsw
	test ax, ax
	jz .done
	push si
	call opl_reg            ; F-number low byte
	pop si
	lodsw
	push si
	call opl_reg            ; key on with block and F-number high bits
	mov bx, 5
	call bios_ticks
	pop si
	lodsw
	push si
	call opl_reg            ; key off
	mov bx, 2
	call bios_ticks
	pop si
	jmp .note
.done:
	jmp done_key

; Writes register/value words from SI up to a zero word.
regs:
	lodsw
	test ax, ax
	jz .end
	call opl_reg
	jmp regs
.end:
	ret


%include "opl.inc"
%include "done_key.inc"
%include "ready_file.inc"

voice:
	dw 0x2001, 0x2301, 0x4010, 0x4300, 0x60F2, 0x63F2, 0x8024, 0x8324, 0xC006, 0
notes:                          ; A0h value, B0h key on, B0h key off
	dw 0xA041, 0xB032, 0xB012
	dw 0xA098, 0xB032, 0xB012
	dw 0xA0E5, 0xB032, 0xB012
	dw 0
