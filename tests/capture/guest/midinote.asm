; Creates READY, waits for a key, switches the MPU-401 to UART mode and plays two notes with timer-tick
; delays: note on, 5 ticks, note off, 3 ticks, note on, 8 ticks, note off (a tick is
; 65536 / 1193182 s, about 54.925 ms). Then it creates DONE.TXT and waits for a key again.
%include "guest.inc"
	org 0x100

start:
	call create_ready
	xor ah, ah
	int 0x16
	mov dx, 0x331
	mov al, 0xFF            ; reset
	out dx, al
	mov dx, 0x330
	in al, dx               ; its acknowledge
	mov dx, 0x331
	mov al, 0x3F            ; UART mode
	out dx, al
	mov dx, 0x330
	in al, dx
	mov bx, 1               ; start on a tick
	call bios_ticks
	mov di, script
.step:
	mov cx, 3
.byte:
	mov al, [di]
	inc di
	mov dx, 0x330
	out dx, al
	loop .byte
	mov bx, [di]
	add di, 2
	test bx, bx
	jz .done
	call bios_ticks
	jmp .step
.done:
	jmp done_key

%include "bios_ticks.inc"
%include "done_key.inc"
%include "ready_file.inc"

; Three message bytes, then the ticks to wait (0 ends).
script:
	db 0x90, 0x3C, 0x64
	dw 5
	db 0x80, 0x3C, 0x40
	dw 3
	db 0x90, 0x40, 0x64
	dw 8
	db 0x80, 0x40, 0x40
	dw 0
