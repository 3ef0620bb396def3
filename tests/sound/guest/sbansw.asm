; The DSP's and the mixer chip's answers at 220h, one line each into ANSWERS.TXT as hex:
; reset (write status while held, then the read data), E1h version, E3h (count, first and
; last byte), E0h 5Ah, E4h 33h/E8h, 04h, D8h with the speaker off and on, F8h, the byte E2h
; 00h writes by DMA as the first command after a reset, and mixer registers 04h, 80h, 81h,
; an unlisted one (90h) and, raw, ports 224h and 225h.
%include "guest.inc"
	org 0x100

start:
	mov di, text
	mov dx, 0x226           ; reset held: the write status reads FFh
	mov al, 1
	out dx, al
	mov dx, 0x22C
	in al, dx
	call hex_byte
	mov dx, 0x226
	xor al, al
	out dx, al
	call dsp_read
	call hex_byte
	call end_line

	mov al, 0xE1
	call dsp_write
	call dsp_read
	call hex_byte
	call dsp_read
	call hex_byte
	call end_line

	mov al, 0xE3
	call dsp_write
	xor bx, bx
	call dsp_read
	mov [first], al
.copyright:
	inc bx
	mov [last], al
	cmp bx, 64              ; no card: the status never empties
	jae .counted
	mov dx, 0x22E
	in al, dx
	test al, 0x80
	jz .counted
	call dsp_read
	jmp .copyright
.counted:
	mov al, bl
	call hex_byte
	mov al, [first]
	call hex_byte
	mov al, [last]
	call hex_byte
	call end_line

	mov al, 0xE0
	call dsp_write
	mov al, 0x5A
	call dsp_write
	call dsp_read
	call hex_byte
	mov al, 0xE4
	call dsp_write
	mov al, 0x33
	call dsp_write
	mov al, 0xE8
	call dsp_write
	call dsp_read
	call hex_byte
	mov al, 0x04
	call dsp_write
	call dsp_read
	call hex_byte
	mov al, 0xD8
	call dsp_write
	call dsp_read
	call hex_byte
	mov al, 0xD1
	call dsp_write
	mov al, 0xD8
	call dsp_write
	call dsp_read
	call hex_byte
	mov al, 0xD3
	call dsp_write
	mov al, 0xF8
	call dsp_write
	call dsp_read
	call hex_byte
	call end_line

	; E2h: channel 1 writes one byte into `e2byte`.
	push di
	mov byte [e2byte], 0xEE
	xor ebx, ebx
	mov bx, ds
	shl ebx, 4
	add ebx, e2byte
	mov al, 0x44            ; single, write to memory
	xor cx, cx
	call dma8_setup
	call dma8_unmask
	call dsp_reset
	mov al, 0xE2
	call dsp_write
	xor al, al
	call dsp_write
	mov cx, 0x1000
.e2wait:
	in al, 0x80
	loop .e2wait
	pop di
	mov al, [e2byte]
	call hex_byte
	call end_line

	mov ax, 0x04F0
	call mixer_set
	mov ah, 0x04
	call mixer_get
	call hex_byte
	mov ax, 0x8000
	call mixer_set
	mov ah, 0x80
	call mixer_get
	call hex_byte
	mov ax, 0x8004          ; back to IRQ 7
	call mixer_set
	mov ax, 0x8122
	call mixer_set
	mov ah, 0x81
	call mixer_get
	call hex_byte
	mov ah, 0x90
	call mixer_get
	call hex_byte
	mov dx, 0x224
	in al, dx
	call hex_byte
	inc dx
	in al, dx
	call hex_byte
	call end_line

	mov cx, di
	sub cx, text
	mov si, text
	mov dx, name
	call write_file
	jc .fail
	dos_exit 0
.fail:
	dos_exit 1

%include "write_file.inc"
%include "sblaster.inc"

name: db "ANSWERS.TXT", 0
first: db 0
last: db 0
e2byte: db 0
text: times 200 db 0
