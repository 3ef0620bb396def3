; Mode X 360x240 picture for the window tests: mode 13h unchained, a 28 MHz dot clock and
; the CRTC set for 90 character clocks and 480 scan lines shown twice each. Pixel (x, y) has
; colour 1 + (x / 8) mod 15, plus 16 on every second band of 16 lines, so the last 8
; columns (352 to 359) have a colour of their own. The DAC is programmed as in winpat.asm:
; red (5 i) and 63, green (13 i + 7) and 63, blue (21 i + 14) and 63 for colour i. When all
; is drawn the program creates READY, then waits for Escape through INT 16h.
%include "guest.inc"
	org 0x100
start:
	mov ax, 0x0013
	int 0x10
	call set_modex
	call set_palette
	call draw
	call create_ready
	jc .fail
.wait:
	xor ah, ah
	int 0x16
	cmp al, 0x1b
	jne .wait
	mov ax, 0x0003
	int 0x10
	dos_exit 0
.fail:
	dos_exit 1

set_modex:
	mov dx, 0x3c4
	mov ax, 0x0604			; unchained: memory mode without chain-4
	out dx, ax
	mov ax, 0x0100			; synchronous reset while the clock changes
	out dx, ax
	mov dx, 0x3c2
	mov al, 0xe7			; 28 MHz clock, 480-line sync polarity
	out dx, al
	mov dx, 0x3c4
	mov ax, 0x0300
	out dx, ax
	mov dx, 0x3d4
	mov al, 0x11			; unprotect CRTC registers 0-7
	out dx, al
	inc dx
	in al, dx
	and al, 0x7f
	out dx, al
	dec dx
	mov si, crtc_values
	mov cx, crtc_count
.crtc:
	lodsw
	out dx, ax
	loop .crtc
	ret

%include "window_palette.inc"

; Plane by plane: pixel x = 4 * column + plane, at A000:(90 y + column).
draw:
	push 0xa000
	pop es
	xor bp, bp			; plane
.plane:
	mov cx, bp
	mov ax, 0x0102
	shl ah, cl
	mov dx, 0x3c4
	out dx, ax			; map mask: this plane only
	xor di, di
	xor si, si			; line
.line:
	mov ax, si
	shr ax, 4
	and ax, 1
	shl ax, 4
	inc ax
	mov [band], al			; 1 or 17
	xor bx, bx			; column
.column:
	mov ax, bx
	shl ax, 2
	add ax, bp			; x
	shr ax, 3
	mov dl, 15
	div dl				; AH = (x / 8) mod 15
	mov al, ah
	add al, [band]
	stosb
	inc bx
	cmp bx, 90
	jne .column
	inc si
	cmp si, 240
	jne .line
	inc bp
	cmp bp, 4
	jne .plane
	ret

crtc_values:
	dw 0x6b00, 0x5901, 0x5a02, 0x8e03, 0x5e04, 0x8a05, 0x0d06, 0x3e07, 0x4109, 0xea10
	dw 0xac11, 0xdf12, 0x2d13, 0x0014, 0xe715, 0x0616, 0xe317
crtc_count equ ($ - crtc_values) / 2

%include "ready_file.inc"
band db 0
