; Self-modifying code: every pass patches the immediate of a routine on the same page and
; calls it, so the routine's translation is dropped and made again each time; 200000 passes.
	org 0
	mov ax, 2000h
	mov ss, ax
	mov sp, 0FFFEh
	mov ax, cs
	mov ds, ax
	xor ax, ax
	mov dx, 4
.outer:
	mov cx, 50000
.loop:
	mov [patch + 2], cl
	call routine
	loop .loop
	dec dx
	jnz .outer
	hlt
routine:
patch:
	add ax, byte 1
	ret
