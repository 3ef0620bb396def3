; Removes the card while it still has work queued, by running "CONFIG -set sblaster
; sbtype=none" through INT 21h AX=4B00h: an 80h silence (about 0.5 s) and an E2h request on
; the masked channel 1. Afterwards the reset finds no card, unmasking the channel brings no
; E2h byte and no interrupt comes on line 7 within a second. DOWN.TXT receives, as hex: the
; reset answer before, the byte before CONFIG, the reset answer after, the byte after and
; the interrupts after: "AA EE FF EE 00".
%include "guest.inc"
	org 0x100
start:
	mov sp, stack_top
	mov ah, 0x4a
	mov bx, 0x1000
	int 0x21
	call dsp_reset
	mov [r_reset], al
	mov byte [e2byte], 0xEE
	xor ebx, ebx
	mov bx, ds
	shl ebx, 4
	add ebx, e2byte
	mov al, 0x44
	xor cx, cx
	call dma8_setup
	cli
	xor ax, ax
	mov es, ax
	mov ax, [es:0x3C]
	mov [old_irq7], ax
	mov ax, [es:0x3E]
	mov [old_irq7 + 2], ax
	mov word [es:0x3C], irq7
	mov [es:0x3E], cs
	in al, 0x21
	and al, 0x7F
	out 0x21, al
	sti
	push ds
	pop es
	mov al, 0x80
	call dsp_write
	mov al, 0x10
	call dsp_write
	mov al, 0x2B
	call dsp_write
	mov al, 0xE2
	call dsp_write
	xor al, al
	call dsp_write
	mov al, [e2byte]
	mov [r_before], al
	mov [block + 4], cs
	mov [block + 8], cs
	mov [block + 12], cs
	mov ax, 0x4b00                ; EXEC keeps no register but CS:IP
	mov dx, command
	mov bx, block
	int 0x21
	mov ax, cs
	mov ss, ax
	mov sp, stack_top
	mov ds, ax
	mov es, ax
	mov word [irqs], 0
	call dsp_reset
	mov [r_after], al
	call dma8_unmask
	xor ah, ah
	int 0x1a
	mov si, dx
.w:	sti
	hlt
	xor ah, ah
	int 0x1a
	sub dx, si
	cmp dx, 18
	jb .w
	mov al, [irqs]
	mov [r_irqs], al
	cli
	in al, 0x21
	or al, 0x80
	out 0x21, al
	xor ax, ax
	mov es, ax
	mov ax, [old_irq7]
	mov [es:0x3C], ax
	mov ax, [old_irq7 + 2]
	mov [es:0x3E], ax
	sti
	push ds
	pop es
	mov di, text
	mov al, [r_reset]
	call hex_byte
	mov al, [r_before]
	call hex_byte
	mov al, [r_after]
	call hex_byte
	mov al, [e2byte]
	call hex_byte
	mov al, [r_irqs]
	call hex_byte
	call end_line
	mov cx, di
	sub cx, text
	mov si, text
	mov dx, name
	call write_file
	dos_exit 0
irq7:
	inc word [cs:irqs]
	push ax
	mov al, 0x20
	out 0x20, al
	pop ax
	iret
%include "write_file.inc"
%include "sblaster.inc"
command db "Z:\CONFIG.COM", 0
name db "DOWN.TXT", 0
block:
	dw 0
	dw tail, 0
	dw 0x5c, 0
	dw 0x6c, 0
tail db 26, " -set sblaster sbtype=none", 13
r_reset db 0
r_before db 0
r_after db 0
e2byte db 0
r_irqs db 0
irqs dw 0
old_irq7 dd 0
text: times 32 db 0
	times 512 db 0
stack_top:
