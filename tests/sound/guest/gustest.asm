; Drives the UltraSound as a game's sound driver does. The card's ports, DMA channel and line
; come from ULTRASND (240h, 3, 5 when it is missing). The command tail picks the case:
;   d  detection: 342h before anything, a reset, memory sized through 43h/44h/107h, register
;      answers, a small DMA upload and the timer flags at 248h -> DETECT.TXT (hex words)
;   m  SINE441.BIN uploaded by DMA (unsigned, sign bit inverted by the card), then played
;   p  the same table uploaded through port 107h (signed by the program), then played
;      Playing: voice 0 loops the 441 samples at FC 1024 with 14 voices (1000 Hz), its volume
;      ramped up from 0 with an interrupt at its end; wave interrupts on, counted for 1000 ms
;      -> PLAY.TXT (decimal: wave interrupts, DMA interrupts, ramp interrupts, then 8Dh and
;      89h after the ramp in hex)
;   t  timer 1 with count 06h (20 ms), interrupts counted for 1000 ms, again after 20
;      stop/start pairs -> TIMER.TXT (decimal)
; Time is kept by a 1 ms timer (counter 0 reprogrammed).
%include "guest.inc"
	org 0x100

BUFSEG equ 0x6000
SAMPLES equ 441

start:
	mov al, [0x82]
	mov [mode], al
	call ultrasnd_parse
	mov al, [gus_dma]
	mov [sb_dma], al
	mov di, text
	mov dx, [gus_base]
	add dx, 0x102
	in al, dx
	call hex_byte
	call end_line
	cmp byte [found], 0
	je finish
	mov al, [gus_irq]
	call line_hook
	cmp byte [mode], 'd'
	jne .reset
	call unselected
.reset:
	call gus_reset
	mov al, [mode]
	cmp al, 'd'
	je detect
	cmp al, 't'
	je timers
	cmp al, 'm'
	je play
	cmp al, 'p'
	je play
	jmp finish

; ---- detection ----
detect:
	; Memory in 256 KB banks: a marker at each bank start, read back; address 0 must keep
	; its own marker (no wrap). Then an address at 1 MB.
	xor ecx, ecx
.fill:
	mov ebx, ecx
	shl ebx, 18
	mov al, cl
	add al, 0xA0
	call poke
	inc cx
	cmp cx, 4
	jb .fill
	xor ecx, ecx
	xor si, si
.probe:
	mov ebx, ecx
	shl ebx, 18
	call peek
	mov ah, cl
	add ah, 0xA0
	cmp al, ah
	jne .sized
	inc si
	inc cx
	cmp cx, 4
	jb .probe
.sized:
	mov ax, si
	call hex_byte
	mov ebx, 0x100000
	mov al, 0x11
	call poke
	call peek
	call hex_byte
	xor ebx, ebx
	call peek
	call hex_byte
	call end_line

	; 14 voices; voice 3: the volume register read back, both pending bits, 8Fh twice.
	mov ax, 0x0D0E
	call reg_write8
	mov al, 3
	call voice
	mov al, 0x09
	mov bx, 0xABCD
	call reg_write16
	mov al, 0x89
	call show_reg
	mov ax, 0xA300
	call reg_write8
	mov ax, 0xA30D
	call reg_write8
	mov al, 0x80
	call show_reg
	mov al, 0x8D
	call show_reg
	mov ax, 0x030D          ; the ramp's pending bit off again
	call reg_write8
	mov al, 0x8F
	call show_reg
	mov al, 0x8F
	call show_reg
	call end_line

	; A 16-byte DMA upload to 2000h (8-bit, inverted, terminal-count interrupt without
	; mix-control bit 3): 49h shows the flag, 41h shows and clears it.
	mov dword [table], 0x83828180
	mov dword [table + 4], 0x7F7E7D7C
	mov bx, ds
	movzx ebx, bx
	shl ebx, 4
	add ebx, table
	mov al, 0x48
	mov cx, 15
	call dma8_setup
	mov al, 0x42
	mov bx, 0x0200
	call reg_write16
	mov ax, 0xA141
	call reg_write8
	call dma8_unmask
	mov ebx, 0x2000
	call peek
	call hex_byte
	mov ebx, 0x2007
	call peek
	call hex_byte
	call end_line
	mov al, 0x49
	call show_reg
	mov al, 0x41
	call show_reg
	mov al, 0x41
	call show_reg
	call end_line

	; Timer 1 at FFh (80 us) with its interrupt bit: 248h shows it reached; 80h to 249h
	; clears the flags, 45h without the bit clears the status.
	mov ah, 0xFF
	call timer1_start
	mov eax, 3
	call wait_ms
	xor al, al
	call timer_control
	mov eax, 2              ; the last queued event runs out
	call wait_ms
	mov dx, 8
	call card_in
	call hex_byte
	mov al, 0x80
	call timer_control
	mov dx, 8
	call card_in
	call hex_byte
	mov ax, 0x0045
	call reg_write8
	mov dx, 8
	call card_in
	call hex_byte
	mov dx, 6
	call card_in
	call hex_byte
	call end_line
	jmp finish

; Voice registers before a voice is selected.
unselected:
	mov al, 0x80
	call show_reg
	mov al, 0x8D
	call show_reg
	mov al, 0x89
	call show_reg
	jmp end_line

; ---- playing ----
play:
	call load_table
	jc fail
	cmp byte [mode], 'm'
	je .dma
	; Through 107h, signed by the program.
	xor ebx, ebx
	xor si, si
.poke:
	mov al, [table + si]
	xor al, 0x80
	call poke
	inc ebx
	inc si
	cmp si, SAMPLES
	jb .poke
	jmp .uploaded
.dma:
	mov al, 0x48
	mov cx, SAMPLES - 1
	mov ebx, BUFSEG * 16
	call dma8_setup
	mov al, 0x42
	xor bx, bx
	call reg_write16
	mov ax, 0xA141          ; to the card, inverted, terminal-count interrupt
	call reg_write8
	mov al, 0x08            ; interrupts reach the line
	call mix_control
	call dma8_unmask
	mov eax, 5
	call wait_ms
.uploaded:
	mov al, 0x08
	call mix_control
	mov ax, 0x0D0E          ; 14 voices
	call reg_write8
	xor al, al
	call voice
	mov al, 0x01
	mov bx, 1024
	call reg_write16
	mov al, 0x02            ; start 0
	xor bx, bx
	call reg_write16
	mov al, 0x03
	xor bx, bx
	call reg_write16
	mov al, 0x04            ; end 441 (bits 19-7 / 6-0 of the address)
	mov bx, SAMPLES >> 7
	call reg_write16
	mov al, 0x05
	mov bx, (SAMPLES & 0x7F) << 9
	call reg_write16
	mov al, 0x0A
	xor bx, bx
	call reg_write16
	mov al, 0x0B
	xor bx, bx
	call reg_write16
	mov ax, 0x070C          ; centre
	call reg_write8
	mov al, 0x09            ; from silence
	xor bx, bx
	call reg_write16
	mov ax, 0x0007
	call reg_write8
	mov ax, 0xE008          ; up to E0h
	call reg_write8
	mov ax, 0x0206          ; 8 units a frame at 22050 Hz: about 40 ms
	call reg_write8
	mov ax, 0x200D          ; the ramp runs up, then stops with its interrupt
	call reg_write8
	mov ax, 0x2800          ; 8-bit loop with its interrupt
	call reg_write8
	mov eax, 200
	call wait_ms
	mov word [wave_irqs], 0
	mov eax, 1000
	call wait_ms
	mov ax, [wave_irqs]
	mov [counted], ax
	mov eax, 300
	call wait_ms
	mov ax, 0x0300          ; stop the voice
	call reg_write8
	mov di, text
	movzx eax, word [counted]
	call decimal
	movzx eax, word [dma_irqs]
	call decimal
	movzx eax, word [ramp_irqs]
	call decimal
	mov al, 0x8D
	call show_reg
	mov al, 0x89
	call show_reg
	call end_line
	mov dx, name_play
	jmp report

; ---- timers ----
timers:
	mov al, 0x08
	call mix_control
	mov ah, 0x06            ; 20 ms
	call timer1_start
	call count_timer
	mov cx, 20
.pairs:
	xor al, al
	call timer_control
	mov al, 0x01
	call timer_control
	loop .pairs
	call count_timer
	xor al, al
	call timer_control
	call end_line
	mov dx, name_timer
	jmp report

; Timer 1 with count AH and its interrupt bit, started.
timer1_start:
	mov al, 0x46
	call reg_write8
	mov ax, 0x0445
	call reg_write8
	mov al, 0x01
	jmp timer_control

; Timer interrupts in 1000 ms as a decimal at DI.
count_timer:
	mov word [timer_irqs], 0
	mov eax, 1000
	call wait_ms
	movzx eax, word [timer_irqs]
	jmp decimal

finish:
	mov dx, name_detect
report:
	push dx
	call gus_reset
	call line_unhook
	pop dx
	mov cx, di
	sub cx, text
	mov si, text
	call write_file
	dos_exit 0
fail:
	call line_unhook
	dos_exit 1

; ---- the card ----

; Reset through 4Ch with bit 0 of the low byte (word write), then 14 voices stopped.
gus_reset:
	cmp byte [found], 0
	je .done
	mov al, 0x4C
	mov bx, 0x0701
	call reg_write16
	mov cx, 32
.voice:
	mov al, cl
	dec al
	call voice
	mov ax, 0x0300
	call reg_write8
	mov ax, 0x030D
	call reg_write8
	loop .voice
.done:
	ret

; Port [gus_base] + DX: card_out writes AL, card_in reads AL; the mix control (base + 0)
; and the timer control (base + 9) get AL.
card_out:
	add dx, [gus_base]
	out dx, al
	ret
card_in:
	add dx, [gus_base]
	in al, dx
	ret
mix_control:
	xor dx, dx
	jmp card_out
timer_control:
	mov dx, 9
	jmp card_out

; Register AL selected; reg_write16: data BX as a word; reg_write8: AH through 105h.
reg_select:
	push dx
	mov dx, [gus_base]
	add dx, 0x103
	out dx, al
	pop dx
	ret
reg_write16:
	push dx
	call reg_select
	mov dx, [gus_base]
	add dx, 0x104
	push ax
	mov ax, bx
	out dx, ax
	pop ax
	pop dx
	ret
reg_write8:
	push dx
	call reg_select
	mov dx, [gus_base]
	add dx, 0x105
	xchg al, ah
	out dx, al
	xchg al, ah
	pop dx
	ret
; AX := register AL as a word.
reg_read16:
	push dx
	call reg_select
	mov dx, [gus_base]
	add dx, 0x104
	in ax, dx
	pop dx
	ret

; Register AL read as a word, in hex at DI.
show_reg:
	call reg_read16
	jmp hex_word

; Voice AL selected.
voice:
	push dx
	mov dx, [gus_base]
	add dx, 0x102
	out dx, al
	pop dx
	ret

; Sample memory at EBX through 43h/44h: poke writes AL, peek reads AL.
dram_address:
	push ax
	push ebx
	mov al, 0x43
	call reg_write16
	shr ebx, 16
	mov ah, bl
	mov al, 0x44
	call reg_write8
	pop ebx
	pop ax
	ret
poke:
	push dx
	call dram_address
	mov dx, [gus_base]
	add dx, 0x107
	out dx, al
	pop dx
	ret
peek:
	push dx
	call dram_address
	mov dx, [gus_base]
	add dx, 0x107
	in al, dx
	pop dx
	ret

; ULTRASND=base(hex),dma1,dma2,irq1,irq2: [found] set when present.
ultrasnd_parse:
	push es
	mov si, .name
	call env_find
	jc .missing
	mov cl, 4
	call env_number
	mov [gus_base], ax
	inc di
	mov cl, 0
	call env_number
	mov [gus_dma], al
	inc di
	call env_number         ; dma2
	inc di
	call env_number
	mov [gus_irq], al
	mov byte [found], 1
.missing:
	pop es
	ret
.name: db "ULTRASND=", 0

; SINE441.BIN into BUFSEG:0 (for DMA) and into table (for 107h). CF on failure.
load_table:
	mov dx, name_table
	mov ax, 0x3D00
	int 0x21
	jc .done
	mov bx, ax
	mov dx, table
	mov cx, SAMPLES
	mov ah, 0x3F
	int 0x21
	pushf
	mov ah, 0x3E
	int 0x21
	popf
	jc .done
	push es
	mov ax, BUFSEG
	mov es, ax
	xor di, di
	mov si, table
	mov cx, SAMPLES
	rep movsb
	pop es
	clc
.done:
	ret

; ---- interrupts and time ----

; The card's line: DMA terminal count (41h), voice interrupts (8Fh until none is left),
; timer 1 (45h bit 2 off and on again).
irq_handler:
	push ax
	push bx
	push cx
	push dx
	push ds
	push cs
	pop ds
	mov dx, [gus_base]
	add dx, 6
	in al, dx
	mov bl, al
	test bl, 0x80
	jz .voices
	mov al, 0x41
	call reg_read16
	inc word [dma_irqs]
.voices:
	test bl, 0x60
	jz .timer
	mov cx, 32
.source:
	mov al, 0x8F
	call reg_read16
	and ah, 0xC0
	cmp ah, 0xC0
	je .timer
	test ah, 0x40
	jnz .wave
	inc word [ramp_irqs]
.wave:
	test ah, 0x80
	jnz .next
	inc word [wave_irqs]
.next:
	loop .source
.timer:
	test bl, 0x04
	jz .eoi
	inc word [timer_irqs]
	mov ax, 0x0045
	call reg_write8
	mov ax, 0x0445
	call reg_write8
.eoi:
	call line_eoi
	pop ds
	pop dx
	pop cx
	pop bx
	pop ax
	iret

; AX as four hex digits and a space at DI.
hex_word:
	push ax
	mov al, ah
	call hex_byte
	dec di
	pop ax
	jmp hex_byte

%include "write_file.inc"
%include "sblaster.inc"
%include "line_timer.inc"

name_detect: db "DETECT.TXT", 0
name_play: db "PLAY.TXT", 0
name_timer: db "TIMER.TXT", 0
name_table: db "SINE441.BIN", 0
mode: db 0
found: db 0
gus_dma: db 3
gus_irq: db 5
align 2
gus_base: dw 0x240
wave_irqs: dw 0
dma_irqs: dw 0
ramp_irqs: dw 0
timer_irqs: dw 0
counted: dw 0
align 4
text: times 160 db 0
table: times SAMPLES + 16 db 0
