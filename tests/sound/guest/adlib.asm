; The AdLib detection as games do it, then one held note (a carrier alone: its modulator
; keeps attack rate 0), released after about 1.5 s; the program ends about 1.5 s later.
; ADLIB.TXT receives the status after the timer reset and after timer 1 ran out (both
; masked with E0h) and the status AND 06h, as hex: "00 C0 06".
%include "guest.inc"
	org 0x100

start:
	mov ax, 0x0460          ; mask both timers, then reset the flags
	call opl_reg
	mov ax, 0x0480
	call opl_reg
	call status
	and al, 0xE0
	mov [results], al
	mov ax, 0x02FF          ; timer 1: 80 us
	call opl_reg
	mov ax, 0x0421          ; start it, timer 2 masked
	call opl_reg
	mov cx, 400             ; wait: a real card needs 80 us, reads count down too
.wait:
	call status
	loop .wait
	call status
	mov ah, al
	and al, 0xE0
	mov [results + 1], al
	and ah, 0x06
	mov [results + 2], ah
	mov ax, 0x0460
	call opl_reg
	mov ax, 0x0480
	call opl_reg

	mov si, note
.next:
	lodsw
	test ax, ax
	jz .played
	call opl_reg
	jmp .next
.played:
	mov bx, 27              ; about 1.5 s of BIOS ticks
	call bios_ticks
	mov ax, 0xB012          ; key off, block 4
	call opl_reg
	mov bx, 27
	call bios_ticks

	mov di, text
	mov si, results
	mov cx, 3
.hex:
	lodsb
	call hex_byte
	mov al, ' '
	stosb
	loop .hex
	mov word [di - 1], 0x0A0D
	mov ah, 0x3C            ; create ADLIB.TXT
	xor cx, cx
	mov dx, name
	int 0x21
	jc .fail
	mov bx, ax
	mov ah, 0x40
	mov cx, 10
	mov dx, text
	int 0x21
	mov ah, 0x3E
	int 0x21
	dos_exit 0
.fail:
	dos_exit 1


status:
	mov dx, 0x388
	in al, dx
	ret

%include "opl.inc"

; AL as two hex digits at DI.
hex_byte:
	push ax
	shr al, 4
	call .digit
	pop ax
	and al, 0x0F
.digit:
	add al, '0'
	cmp al, '9'
	jbe .store
	add al, 'A' - '9' - 1
.store:
	stosb
	ret

; The note: carrier (operator slot 3) with sustain and MULT 1, full level, attack 15,
; sustain level 0, release 6; F-number 577 (241h), block 4, key on: 440.2 Hz.
note:
	dw 0x2321, 0x4300, 0x63F0, 0x8306, 0xA041, 0xB032, 0

name:
	db "ADLIB.TXT", 0
results:
	times 3 db 0
text:
	times 10 db 0
