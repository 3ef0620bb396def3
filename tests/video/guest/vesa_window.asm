; Mode 101h for the window test: the DAC through function 09h (colour i: red 5i, green
; 13i + 7, blue 21i + 14, each AND 63), every pixel through the bank window (even banks by
; function 05h, odd ones by the window function): (x XOR y) AND FFh; then the 2D engine: a
; fill of 100 x 60 at (40, 40) in colour C8h, a blit of 120 x 50 from (0, 100) to (450, 20),
; the 8 x 8 pattern at (0, 0) into 64 x 32 at (200, 200), a Bresenham line from (10, 400) to
; (600, 450) in colour FFh and 50 x 50 at (300, 50) XORed with 0Fh. When all is drawn it
; creates READY and waits for keys until Escape.
	org 100h
%include "vesa.inc"

start:
	cld
	mov ax, 4F02h
	mov bx, 0101h
	int 10h
	; The palette table: blue, green, red, unused.
	mov di, table
	xor bx, bx
.entry:
	mov al, bl
	mov ah, 21
	mul ah
	add al, 14
	and al, 63
	stosb
	mov al, bl
	mov ah, 13
	mul ah
	add al, 7
	and al, 63
	stosb
	mov al, bl
	mov ah, 5
	mul ah
	and al, 63
	stosb
	stosb
	inc bl
	jnz .entry
	mov ax, 4F09h
	xor bx, bx
	mov cx, 256
	xor dx, dx
	mov di, table
	int 10h
	; The window function of mode 101h.
	mov ax, 4F01h
	mov cx, 0101h
	mov di, table
	int 10h
	mov eax, [table + 0Ch]
	mov [window_fn], eax
	call bank_fill
	call engine
	mov ah, 3Ch
	xor cx, cx
	mov dx, ready_name
	int 21h
	jc .keys
	mov bx, ax
	mov ah, 3Eh
	int 21h
.keys:
	mov ah, 10h
	int 16h
	cmp ax, 011Bh
	jne .keys
	mov ax, 0003h
	int 10h
	mov ax, 4C00h
	int 21h

engine:
	call engine_ready
	; Fill.
	outw 0BAE8h, 0027h
	outw 0A6E8h, 0C8h
	outw 86E8h, 40
	outw 82E8h, 40
	outw 96E8h, 99
	outw 0BEE8h, 59
	outw 9AE8h, 40B1h
	; Blit.
	outw 0BAE8h, 0067h
	outw 86E8h, 0
	outw 82E8h, 100
	outw 8EE8h, 450
	outw 8AE8h, 20
	outw 96E8h, 119
	outw 0BEE8h, 49
	outw 9AE8h, 0C0B1h
	; Pattern.
	outw 86E8h, 0
	outw 82E8h, 0
	outw 8EE8h, 200
	outw 8AE8h, 200
	outw 96E8h, 63
	outw 0BEE8h, 31
	outw 9AE8h, 0E0B1h
	; Bresenham: 590 right, 50 down, x major.
	outw 0BAE8h, 0027h
	outw 0A6E8h, 0FFh
	outw 86E8h, 10
	outw 82E8h, 400
	outw 8AE8h, 100              ; axial 2 x 50
	outw 8EE8h, -1080            ; diagonal 2 x (50 - 590)
	outw 92E8h, -490             ; error 2 x 50 - 590
	outw 96E8h, 590
	outw 9AE8h, 20B1h
	; XOR.
	outw 0BAE8h, 0025h
	outw 0A6E8h, 0Fh
	outw 86E8h, 300
	outw 82E8h, 50
	outw 96E8h, 49
	outw 0BEE8h, 49
	outw 9AE8h, 40B1h
	ret

pixel_colour:
	mov ax, si
	xor al, cl
	ret

	vesa_bank_fill
	vesa_engine_ready

ready_name: db "READY", 0
window_fn: dd 0
table: times 1024 db 0
