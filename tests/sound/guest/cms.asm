; Game Blaster at 220h: voice 0 of chip 0 at octave 4, frequency 0 (489 Hz), amplitude 0Fh
; on the left only, written from the first instruction on and touched again every 100 ms
; for 2 s.
	org 100h
	mov si, setup
.next:
	lodsw                   ; al register, ah value
	cmp al, 0FFh
	je .play
	mov dx, 221h
	out dx, al
	mov al, ah
	dec dx
	out dx, al
	jmp .next
.play:
	mov bx, 20
.tick:
	mov ah, 86h             ; wait 100,000 us
	mov cx, 1
	mov dx, 86A0h
	int 15h
	mov dx, 221h
	mov al, 1Ch
	out dx, al
	dec dx
	mov al, 01h
	out dx, al
	dec bx
	jnz .tick
	mov ax, 4C00h
	int 21h

setup:	db 00h, 0Fh             ; voice 0 amplitude: left 0Fh, right 0
	db 10h, 04h             ; voices 0 and 1: octaves 4 and 0
	db 08h, 00h             ; voice 0 frequency 0
	db 14h, 01h             ; tone on voice 0 only
	db 15h, 00h             ; no noise
	db 18h, 00h             ; envelopes off
	db 19h, 00h
	db 1Ch, 01h             ; all voices on
	db 0FFh, 0
