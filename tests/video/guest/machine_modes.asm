; Mode sets on the older machines: for each mode 00h-13h, INT 10h AH 00h, then a 76-byte
; record: the data area 40h:49h-8Ah (66 bytes), the first words at B800h:0000h and
; B000h:0000h (both hold 1234h before the mode set), AX and BX of AH 0Fh, and for a mode that
; was taken a pixel round trip at (5, 3): the colour read back after AH 0Ch with the
; mode's highest colour, then after an XOR with colour 81h (FFFFh when the mode was refused).
; The records go to RESULT.BIN; the program ends in the start-up text mode.
%include "guest.inc"
	org 0x100
start:
	mov di, records
	xor bp, bp			; mode
.mode:
	push 0xb800
	pop es
	mov word [es:0], 0x1234
	push 0xb000
	pop es
	mov word [es:0], 0x1234
	mov ax, bp
	int 0x10
	push ds
	pop es
	push ds
	push 0x40
	pop ds
	mov si, 0x49
	mov cx, 66
	rep movsb
	push 0xb800
	pop ds
	mov ax, [0]
	stosw
	push 0xb000
	pop ds
	mov ax, [0]
	stosw
	pop ds
	mov ah, 0x0f
	int 0x10
	stosw
	mov ax, bx
	stosw
	call pixel
	inc bp
	cmp bp, 0x14
	jne .mode
	push 0x40
	pop es
	mov ax, 3
	cmp word [es:0x63], 0x3b4
	jne .text
	mov ax, 7
.text:
	int 0x10
	mov dx, records
	mov cx, 20 * 76
	jmp write_result

; The round trip, when 40h:49h holds the mode asked for and it is a graphics mode.
pixel:
	push 0x40
	pop es
	mov ax, bp
	cmp [es:0x49], al
	jne .none
	mov bx, colours
	xlat
	test al, al
	jz .none
	mov [colour], al
	mov ah, 0x0c
	xor bh, bh
	mov cx, 5
	mov dx, 3
	int 0x10
	mov ah, 0x0d
	int 0x10
	mov [di], al
	mov ax, 0x0c81
	int 0x10
	mov ah, 0x0d
	int 0x10
	mov [di + 1], al
	jmp .done
.none:
	mov word [di], 0xffff
.done:
	push ds
	pop es
	add di, 2
	ret

; The highest colour of each mode 00h-13h (0: text or none).
colours db 0, 0, 0, 0, 3, 3, 1, 0, 15, 15, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0
colour db 0

%include "result_file.inc"

records:
