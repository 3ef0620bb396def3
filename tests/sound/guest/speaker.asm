; Plays counter 2 in mode 3 through port 61h for 2 s and leaves the speaker on. The count is
; 1193 (1000 Hz), or 40 (too high to hear) when the command tail is not empty.
	org 100h
	mov bx, 1193
	cmp byte [80h], 0
	je .program
	mov bx, 40
.program:
	mov al, 0B6h            ; counter 2, low then high byte, mode 3, binary
	out 43h, al
	mov ax, bx
	out 42h, al
	mov al, ah
	out 42h, al
	in al, 61h
	or al, 3                ; gate and data: the timer drives the speaker
	out 61h, al
%include "wait_exit.inc"
