; Tandy sound: tone 0 at period 254 (440.4 Hz) at full volume for 2 s, through port C0h, or
; through 1E0h when the command tail is not empty.
	org 100h
	mov dx, 0C0h
	cmp byte [80h], 0
	je .program
	mov dx, 1E0h
.program:
	mov al, 8Eh             ; tone 0, period low bits 0Eh
	out dx, al
	mov al, 0Fh             ; period high bits: 0FEh
	out dx, al
	mov al, 90h             ; tone 0 attenuation 0
	out dx, al
%include "wait_exit.inc"
