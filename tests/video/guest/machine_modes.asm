; Mode sets on the older machines: for each mode 00h-13h, INT 10h AH 00h, then a 76-byte
; record: the data area 40h:49h-8Ah (66 bytes), the first words at B800h:0000h and
; B000h:0000h (both hold 1234h before the mode set), AX and BX of AH 0Fh, and for a mode that
; was taken a pixel round trip at (5, 3): the colour read back after AH 0Ch with the
; mode's highest colour, then after an XOR with colour 81h (FFFFh when the mode was refused).
; Eight bytes follow the records: INT 11h AX, INT 12h AX, the model and submodel bytes of
; the INT 15h AH C0h table, and the vertical retraces counted in the start-up text mode over
; 36 timer ticks (input status bit 3, on the Hercules bit 7). The whole goes to RESULT.BIN; the program ends in the start-up
; text mode.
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
	int 0x11
	stosw
	int 0x12
	stosw
	push es
	mov ah, 0xc0
	int 0x15
	mov ax, [es:bx + 2]
	pop es
	stosw
	push 0x40
	pop es
	mov ax, 3
	mov dx, 0x3da
	mov bl, 0x08
	cmp word [es:0x63], 0x3b4
	jne .text
	mov ax, 7
	mov dx, 0x3ba
	mov bl, 0x80
.text:
	int 0x10
	call count_retraces
	push ds
	pop es
	stosw
	mov dx, records
	mov cx, 20 * 76 + 8
	jmp write_result

; DX = status port, BL = retrace bit: AX = rising edges of the bit over 36 ticks, counted
; from the second tick edge after the call. ES = 40h.
count_retraces:
	sti
	mov cx, [es:0x6c]
	add cx, 2			; two ticks: the new mode's timing is in place by then
.edge:
	cmp cx, [es:0x6c]
	jne .edge
	add cx, 36
	xor si, si			; count
	xor bh, bh			; bit as last seen
.poll:
	in al, dx
	and al, bl
	cmp al, bh
	je .same
	mov bh, al
	test al, al
	jz .same
	inc si
.same:
	cmp cx, [es:0x6c]
	jne .poll
	mov ax, si
	ret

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
