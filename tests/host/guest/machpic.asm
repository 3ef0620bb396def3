; Pictures of the older adapters for the window tests. "MACHPIC s" draws scene s:
;   a  CGA mode 04h (palette 1, intensity)     g  the same, then 3D9h = 02h (palette 0, low)
;   b  CGA composite: mode 06h, 3D8h = 1Ah, 3D9h = 0Fh
;   c  Hercules 720x348 graphics, pages 0 and 1 drawn, page 0 shown   d  then page 1 shown
;   e  Tandy mode 09h   h  Tandy mode 08h   i  Tandy mode 0Ah
;   f  PCjr mode 04h, then CPU page 6 apart from display page 7, filled with FFh
; Byte i of line y holds (y * Y + i * I) AND FFh, the lines spread over the adapter's
; 8 KB banks (line y in bank y mod banks, at (y / banks) x bytes per line). When all is
; drawn the program creates READY and waits for Escape.
%include "guest.inc"
	org 0x100
start:
	mov si, 0x81
.skip:
	lodsb
	cmp al, ' '
	je .skip
	sub al, 'a'
	cmp al, 9
	jae .fail
	xor ah, ah
	mov bx, ax
	shl bx, 1
	call [scenes + bx]
	call create_ready
	jc .fail
.key:
	xor ah, ah
	int 0x16
	cmp al, 0x1b
	jne .key
	dos_exit 0
.fail:
	dos_exit 1

scenes dw scene_a, scene_b, scene_c, scene_d, scene_e, scene_f, scene_g, scene_h, scene_i

; fill: ES = segment, [banks], [line_bytes], [lines], [ystep], [istep].
fill:
	xor dx, dx			; line
.line:
	mov ax, dx
	xor bx, bx
	mov bl, [banks]
	push dx
	xor dx, dx
	div bx				; AX = line / banks, DX = bank
	mov di, dx
	shl di, 13			; bank x 2000h
	mul word [line_bytes]
	add di, ax
	pop dx
	mov ax, dx
	mul byte [ystep]			; AL = y x Y (mod 256)
	mov cx, [line_bytes]
.byte:
	stosb
	add al, [istep]
	loop .byte
	inc dx
	cmp dx, [lines]
	jne .line
	ret

set_mode:				; AL = mode
	xor ah, ah
	int 0x10
	ret

cga4:
	mov al, 0x04
	call set_mode
	push 0xb800
	pop es
	mov byte [banks], 2
	mov word [line_bytes], 80
	mov word [lines], 200
	mov byte [ystep], 3
	mov byte [istep], 5
	jmp fill

scene_a:
	jmp cga4

scene_g:
	call cga4
	mov dx, 0x3d9
	mov al, 0x02
	out dx, al
	ret

scene_b:
	mov al, 0x06
	call set_mode
	mov dx, 0x3d8
	mov al, 0x1a
	out dx, al
	inc dx
	mov al, 0x0f
	out dx, al
	push 0xb800
	pop es
	mov byte [banks], 2
	mov word [line_bytes], 80
	mov word [lines], 200
	mov byte [ystep], 11
	mov byte [istep], 37
	jmp fill

; Hercules graphics: 6845 for 45 x 2 bytes a line, 87 rows of 4 lines; the configuration
; allows graphics and page 1. Page 0 (B000h) and page 1 (B800h) are both drawn while page 0
; is shown.
herc:
	mov dx, 0x3b4
	mov si, herc_crtc
	mov cx, 9
.reg:
	lodsw
	out dx, ax
	loop .reg
	mov dx, 0x3bf
	mov al, 0x03
	out dx, al
	mov dx, 0x3b8
	mov al, 0x0a
	out dx, al
	mov byte [banks], 4
	mov word [line_bytes], 90
	mov word [lines], 348
	push 0xb000
	pop es
	mov byte [ystep], 7
	mov byte [istep], 3
	call fill
	push 0xb800
	pop es
	mov byte [ystep], 5
	mov byte [istep], 9
	jmp fill

scene_c:
	jmp herc

scene_d:				; then page 1 is shown
	call herc
	mov dx, 0x3b8
	mov al, 0x8a
	out dx, al
	ret

tandy_fill:				; AL = mode, [banks], [line_bytes] set
	call set_mode
	push 0xb800
	pop es
	mov word [lines], 200
	jmp fill

scene_e:
	mov byte [banks], 4
	mov word [line_bytes], 160
	mov byte [ystep], 1
	mov byte [istep], 1
	mov al, 0x09
	jmp tandy_fill

scene_h:
	mov byte [banks], 2
	mov word [line_bytes], 80
	mov byte [ystep], 3
	mov byte [istep], 1
	mov al, 0x08
	jmp tandy_fill

scene_i:
	mov byte [banks], 4
	mov word [line_bytes], 160
	mov byte [ystep], 13
	mov byte [istep], 7
	mov al, 0x0a
	jmp tandy_fill

scene_f:
	call cga4
	mov dx, 0x3df
	mov al, (6 << 3) | 7		; CPU page 6, display page 7
	out dx, al
	xor di, di
	mov al, 0xff
	mov cx, 0x4000
	rep stosb
	ret

herc_crtc dw 0x3500, 0x2d01, 0x2e02, 0x0703, 0x5b04, 0x0205, 0x5706, 0x5707, 0x0309
%include "ready_file.inc"
banks db 0
ystep db 0
istep db 0
line_bytes dw 0
lines dw 0
