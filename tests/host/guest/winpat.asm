; Mode 13h picture for the window tests: colour bars (bar j of 20 pixels has colour
; 1 + j mod 15, plus 16 on every second band of 25 lines), one-pixel details on every
; edge (even pixels of the top row 40, bottom row 41, left column 42, right column 43)
; and the corners 44 to 47. The DAC gets red (5 i) and 63, green (13 i + 7) and 63,
; blue (21 i + 14) and 63 for colour i. When all is drawn the program creates READY;
; then it reads keys through INT 16h (function 10h), appending each (AL, AH) to KEYS.BIN, until Escape.
%include "guest.inc"
	org 0x100
start:
	mov ax, 0x0013
	int 0x10
	call set_palette
	call draw_bars
	call draw_edges
	mov dx, ready_name
	call create_file
	jc .fail
	mov bx, ax
	mov ah, 0x3e
	int 0x21
	mov dx, keys_name
	call create_file
	jc .fail
	mov [keys_handle], ax
.next_key:
	mov ah, 0x10			; extended read: Alt+Tab would come through too
	int 0x16
	mov [key], ax
	mov ah, 0x40
	mov bx, [keys_handle]
	mov cx, 2
	mov dx, key
	int 0x21
	cmp word [key], 0x011b
	jne .next_key
	mov ah, 0x3e
	mov bx, [keys_handle]
	int 0x21
	mov ax, 0x0003
	int 0x10
	dos_exit 0
.fail:
	dos_exit 1

; DS:DX = name; returns CF and the handle in AX.
create_file:
	mov ah, 0x3c
	xor cx, cx
	int 0x21
	ret

%include "window_palette.inc"

draw_bars:
	push 0xa000
	pop es
	xor di, di
	xor dx, dx			; line
.line:
	mov ax, dx
	mov bl, 25
	div bl				; AL = band
	and al, 1
	mov bl, 16
	mul bl
	inc al
	mov bh, al			; colour of bar 0
	xor si, si			; bar
.bar:
	mov ax, si
	mov bl, 15
	div bl				; AH = bar mod 15
	mov al, ah
	add al, bh
	mov cx, 20
	rep stosb
	inc si
	cmp si, 16
	jne .bar
	inc dx
	cmp dx, 200
	jne .line
	ret

draw_edges:
	xor di, di
.rows:
	mov byte [es:di], 40
	mov byte [es:di + 199 * 320], 41
	add di, 2
	cmp di, 320
	jb .rows
	xor di, di
	mov cx, 100
.columns:
	mov byte [es:di], 42
	mov byte [es:di + 319], 43
	add di, 640
	loop .columns
	mov byte [es:0], 44
	mov byte [es:319], 45
	mov byte [es:199 * 320], 46
	mov byte [es:199 * 320 + 319], 47
	ret

ready_name db "READY", 0
keys_name db "KEYS.BIN", 0
keys_handle dw 0
key dw 0
