; Plays digitized sound as a game does: the card from BLASTER, a sample table from a file
; into 6000:0000, the DMA channel, the DSP command, block-end interrupts on the card's line,
; and a 1 ms timer (counter 0 reprogrammed) to time them. The command tail picks the case:
;   8  8-bit mono auto-init (1Ch) at time constant CEh (20000 Hz), speaker on, 20 blocks
;   q  the same with the speaker off (sbpro2: the data is consumed by the timer path)
;   v  as 8 after mixer register 04h := F0h (DAC volume 31 left, 1 right)
;   s  16-bit signed stereo auto-init (B6h 30h) at 22050 Hz on the high DMA channel
;   m  as s after mixer register 81h := 02h (no high channel): byte pairs over channel 1
;   h  as s, the data on the 8-bit channel (for hdma=1 and for a machine without channels 4-7)
;   b  48h 1999 then 91h, five single-cycle blocks
;   t  fifty single-cycle blocks of 40 bytes (2 ms, shorter than one 3 ms step)
;   w  one 16-bit single-cycle block; mixer register 82h read in the handler and after 22Fh
;   a  4-bit ADPCM with reference byte (75h), one block of the whole file
;   k  as 8, the channel masked and unmasked again after every block end, 10 blocks
;   d  direct DAC: 10h and a sample written from an 8000 Hz timer interrupt for 2 s (1 kHz)
; and requests that must not hang the machine (the program must simply finish):
;   0  41h 00h 00h (rate 0), then the 16-bit stereo auto-init transfer
;   1  41h 00h 01h (rate 1), then an 8-bit auto-init transfer (C6h)
;   r  1Ch right after a reset (no block length set)
;   i  mixer register 80h := 00h (no line), then F2h
;   x  writes of a seeded random sequence to 224h-22Fh mixed with DMA programming
; TIMING.TXT receives, in decimal: interrupts, the shortest and longest interval between
; them, the time from the start to the last one (ms), then register 82h in the handler and
; after the acknowledge (hex).
%include "guest.inc"
	org 0x100

BUFSEG equ 0x6000

start:
	mov al, [0x82]
	mov [mode], al
	call blaster_parse
	jc fail
	call dsp_reset
	cmp al, 0xAA
	jne fail
	call load_table
	jc fail
	mov al, [sb_irq]
	call line_hook
	mov al, [mode]
	cmp al, 's'
	je play16
	cmp al, 'h'
	je play16_8
	cmp al, 'm'
	je play16_m
	cmp al, 'b'
	je play_91
	cmp al, 't'
	je play_tails
	cmp al, 'w'
	je play16_single
	cmp al, 'a'
	je play_adpcm
	cmp al, 'd'
	je play_direct
	cmp al, 'k'
	je play_masking
	cmp al, '0'
	je rate0
	cmp al, '1'
	je rate1
	cmp al, 'r'
	je after_reset
	cmp al, 'i'
	je no_line
	cmp al, 'x'
	je random_writes
	cmp al, 'v'
	jne .speaker
	mov ax, 0x04F0
	call mixer_set
.speaker:
	mov al, 0xD1
	cmp byte [mode], 'q'
	jne .on
	mov al, 0xD3
.on:
	call dsp_write
	mov al, 0x40
	call dsp_write
	mov al, 0xCE
	call dsp_write
	mov al, 0x48
	call dsp_write
	mov ax, 1999
	call dsp_word
	mov al, 0x58            ; single, auto-init, read
	mov cx, 1999
	call dma8_buffer
	mov al, 0x1C
	call dsp_write
	mov bx, 21
	call wait_irqs
	mov al, 0xDA
	call dsp_write
	jmp finish

play16_m:
	mov ax, 0x8102
	call mixer_set
play16_8:
	mov al, 0x58
	mov cx, 8819
	call dma8_buffer
	jmp start16
play16:
	mov al, 0x58
	mov cx, 4409
	call dma16_buffer
start16:
	mov byte [wide], 1
	call rate22050
	mov al, 0xB6
	call dsp_write
	mov al, 0x30
	call dsp_write
	mov ax, 4409
	call dsp_word
	mov bx, 21
	call wait_irqs
	mov al, 0xD9
	call dsp_write
	jmp finish

play16_single:
	mov byte [wide], 1
	mov al, 0x48            ; single, read
	mov cx, 999
	call dma16_buffer
	call rate22050
	mov al, 0xB0
	call dsp_write
	mov al, 0x10            ; signed mono
	call dsp_write
	mov ax, 999
	call dsp_word
	mov bx, 1
	call wait_irqs
	mov ah, 0x82
	call mixer_get
	mov [reg82 + 1], al
	jmp finish

play_91:
	call speaker_20k
	mov al, 0x48
	call dsp_write
	mov ax, 1999
	call dsp_word
	mov si, 5
.block:
	mov al, 0x48
	mov cx, 1999
	call dma8_buffer
	mov al, 0x91
	call dsp_write
	mov bx, [irqs]
	inc bx
	call wait_irqs
	dec si
	jnz .block
	jmp finish

play_tails:
	call speaker_20k
	mov si, 50
.block:
	mov al, 0x48
	mov cx, 39
	call dma8_buffer
	mov al, 0x14
	call dsp_write
	mov ax, 39
	call dsp_word
	mov bx, [irqs]
	inc bx
	call wait_irqs
	dec si
	jnz .block
	jmp finish

play_adpcm:
	call speaker_20k
	mov cx, [fsize]
	dec cx
	mov al, 0x48
	call dma8_buffer
	mov al, 0x75
	call dsp_write
	mov ax, [fsize]
	dec ax
	call dsp_word
	mov bx, 1
	call wait_irqs
	jmp finish

; 8-bit auto-init blocks with the channel masked for about 2 ms after each block end.
play_masking:
	call speaker_20k
	mov al, 0x48
	call dsp_write
	mov ax, 1999
	call dsp_word
	mov al, 0x58
	mov cx, 1999
	call dma8_buffer
	mov al, 0x1C
	call dsp_write
	mov si, 10
.block:
	mov bx, [irqs]
	inc bx
	call wait_irqs
	mov al, [sb_dma]
	or al, 4
	out 0x0A, al
	mov bx, 0xFFFF
	mov eax, 2
	call wait_for
	call dma8_unmask
	dec si
	jnz .block
	mov al, 0xDA
	call dsp_write
	jmp finish

; Counter 0 at 149 (8008 Hz) drives dac_timer until 16000 samples went out.
play_direct:
	mov al, 0xD1
	call dsp_write
	cli
	xor bx, bx
	mov es, bx
	mov ax, 149
	call set_timer
	mov word [es:0x20], dac_timer
	sti
.wait:
	hlt
	cmp word [dac_count], 16000
	jb .wait
	cli
	mov ax, 1193
	call set_timer
	sti
	jmp finish

dac_timer:
	push ax
	push bx
	push dx
	mov dx, [cs:sb_base]
	add dx, 0x0C
	mov al, 0x10
	out dx, al
	mov bx, [cs:dac_count]
	and bx, 7
	mov al, [cs:dac_period + bx]
	out dx, al
	inc word [cs:dac_count]
	mov al, 0x20
	out 0x20, al
	pop dx
	pop bx
	pop ax
	iret

rate0:
	mov al, 0x58
	mov cx, 4409
	call dma16_buffer
	mov byte [wide], 1
	mov al, 0x41
	call dsp_write
	xor ax, ax
	call dsp_word
	mov al, 0xB6
	call dsp_write
	mov al, 0x30
	call dsp_write
	mov ax, 4409
	call dsp_word
	mov bx, 2
	call wait_irqs
	jmp finish

rate1:
	mov al, 0x58
	mov cx, 1999
	call dma8_buffer
	mov al, 0x41
	call dsp_write
	mov ax, 0x0100          ; hi 00h, lo 01h
	call dsp_word
	mov al, 0xC6
	call dsp_write
	xor al, al
	call dsp_write
	mov ax, 1999
	call dsp_word
	mov bx, 2
	call wait_irqs
	jmp finish

after_reset:
	mov al, 0x58
	mov cx, 1999
	call dma8_buffer
	call dsp_reset
	mov al, 0x1C
	call dsp_write
	mov al, 0x90
	call dsp_write
	mov bx, 1
	call wait_irqs
	jmp finish

no_line:
	mov ax, 0x8000
	call mixer_set
	mov al, 0xF2
	call dsp_write
	mov bx, 1
	call wait_irqs
	mov ax, 0x8004
	call mixer_set
	jmp finish

; A linear congruential sequence (seed 1234h): port 224h + (r AND 0Fh) gets r >> 8; every
; 16th step reprograms channel 1 and unmasks it. 4000 steps.
random_writes:
	mov word [seed], 0x1234
	mov si, 4000
.step:
	mov ax, [seed]
	mov bx, 25173
	mul bx
	add ax, 13849
	mov [seed], ax
	test si, 15
	jnz .port
	mov al, 0x58
	mov cx, 255
	call dma8_buffer
.port:
	mov ax, [seed]
	mov dx, ax
	and dx, 0x0F
	add dx, [sb_base]
	add dx, 4
	mov al, ah
	test byte [seed], 0x10
	jz .write
	in al, dx
	jmp .next
.write:
	out dx, al
.next:
	dec si
	jnz .step
	mov bx, 1
	mov eax, 200
	call wait_for
	jmp finish

dac_period: db 128, 199, 228, 199, 128, 57, 28, 57
dac_count: dw 0

finish:
	call dsp_reset
	call line_unhook
	call report
	dos_exit 0
fail:
	call line_unhook
	dos_exit 1

; Speaker on, time constant CEh (20000 Hz).
speaker_20k:
	mov al, 0xD1
	call dsp_write
	mov al, 0x40
	call dsp_write
	mov al, 0xCE
	jmp dsp_write

; 41h: 22050 Hz.
rate22050:
	mov al, 0x41
	call dsp_write
	mov al, 0x56
	call dsp_write
	mov al, 0x22
	jmp dsp_write

; DSP word AX, low byte first.
dsp_word:
	push ax
	call dsp_write
	pop ax
	mov al, ah
	jmp dsp_write

; The table at BUFSEG:0 on the 8-bit channel / on the 16-bit one: mode AL, CX units - 1;
; unmasks the channel.
dma8_buffer:
	mov ebx, BUFSEG * 16
	call dma8_setup
	jmp dma8_unmask
dma16_buffer:
	mov ebx, BUFSEG * 16
	call dma16_setup
	jmp dma16_unmask

; The table named by the mode into BUFSEG:0; [fsize] = its length.
load_table:
	mov dx, name8
	mov al, [mode]
	cmp al, 'a'
	jne .pcm
	mov dx, name_adpcm
.pcm:
	cmp al, 's'
	je .stereo
	cmp al, 'm'
	je .stereo
	cmp al, 'h'
	je .stereo
	cmp al, 'w'
	jne .open
.stereo:
	mov dx, name16
.open:
	mov ax, 0x3D00
	int 0x21
	jc .done
	mov bx, ax
	push ds
	mov ax, BUFSEG
	mov ds, ax
	xor dx, dx
	mov cx, 0xFFF0
	mov ah, 0x3F
	int 0x21
	pop ds
	jc .done
	mov [fsize], ax
	mov ah, 0x3E
	int 0x21
	clc
.done:
	ret

irq_handler:
	push ax
	push bx
	push dx
	push ds
	push cs
	pop ds
	cmp byte [got82], 0
	jne .ack
	mov byte [got82], 1
	mov ah, 0x82
	call mixer_get
	mov [reg82], al
.ack:
	mov dx, [sb_base]
	add dx, 0x0E
	cmp byte [wide], 0
	je .eight
	inc dx
.eight:
	in al, dx
	mov bx, [irqs]
	cmp bx, 64
	jae .counted
	shl bx, 2
	mov eax, [ms]
	mov [stamps + bx], eax
.counted:
	inc word [irqs]
	call line_eoi
	pop ds
	pop dx
	pop bx
	pop ax
	iret

; Waits until BX interrupts came, at most 5 s (wait_for: at most EAX ms).
wait_irqs:
	mov eax, 5000
wait_for:
	mov [limit], eax
	mov eax, [ms]
	mov [start_ms], eax
.again:
	cmp [irqs], bx
	jae .done
	mov eax, [ms]
	sub eax, [start_ms]
	cmp eax, [limit]
	jae .done
	sti
	hlt
	jmp .again
.done:
	ret

; TIMING.TXT: count, min and max interval, total, 82h values.
report:
	push ds
	pop es
	cmp word [irqs], 0
	je .write
	mov eax, [stamps]
	sub eax, [first_ms]
	mov [total], eax
	mov cx, [irqs]
	cmp cx, 64
	jbe .n
	mov cx, 64
.n:
	mov si, 1
.scan:
	cmp si, cx
	jae .scanned
	mov bx, si
	shl bx, 2
	mov eax, [stamps + bx]
	mov edx, eax
	sub eax, [stamps + bx - 4]
	cmp eax, [min_gap]
	jae .notmin
	mov [min_gap], eax
.notmin:
	cmp eax, [max_gap]
	jbe .notmax
	mov [max_gap], eax
.notmax:
	sub edx, [first_ms]
	mov [total], edx
	inc si
	jmp .scan
.scanned:
.write:
	mov di, text
	movzx eax, word [irqs]
	call decimal
	mov eax, [min_gap]
	call decimal
	mov eax, [max_gap]
	call decimal
	mov eax, [total]
	call decimal
	mov al, [reg82]
	call hex_byte
	mov al, [reg82 + 1]
	call hex_byte
	call end_line
	mov cx, di
	sub cx, text
	mov si, text
	mov dx, name_out
	jmp write_file

%include "write_file.inc"
%include "sblaster.inc"
%include "line_timer.inc"

name8: db "SINE8.BIN", 0
name16: db "STEREO16.BIN", 0
name_adpcm: db "ADPCM4.BIN", 0
name_out: db "TIMING.TXT", 0
mode: db 0
wide: db 0
got82: db 0
reg82: db 0, 0
align 4
start_ms: dd 0
limit: dd 0
first_ms: dd 0
min_gap: dd 0xFFFFFFFF
max_gap: dd 0
total: dd 0
irqs: dw 0
fsize: dw 0
seed: dw 0
stamps: times 64 dd 0
text: times 80 db 0
