; Interval timer and CMOS clock as a guest sees them. Four entries, run as far procedures
; at 1000:0000 + 3 * n, each returning with RETF. Results at 0000:0500h.
;  entry 0  counter 0 in mode 2 with count 1193 against the clock's periodic interrupt at
;           rate 6: +0 IRQ 0s (word) counted while 10240 IRQ 8s arrive (+2, word);
;           +10h is the IRQ 0 handler's counter
;  entry 1  the same with counter 0 as at start-up
;  entry 2  counter 0 in modes 0, 1, 4, 5, each count written twice 0.25 ms apart:
;           +0..+3 IRQ 0s in the 20 ms after each
;  entry 3  +0 read-back status of counter 0 at once, +1 30 ms later, +2 bit 0 of 500
;           mode-3 counts ORed, +3 status after a counter-latch command on a BCD counter
	bits 16
	org ORG
	jmp near ratio
	jmp near startup
	jmp near oneshots
	jmp near status

; Waits about CX thousand cycles (one instruction costs one cycle; the test runs 3000
; cycles per emulated millisecond).
wait_kcycles:
	push cx
	mov cx, 1000
.inner:
	loop .inner
	pop cx
	loop wait_kcycles
	ret

setup:
	cli
	xor ax, ax
	mov ds, ax
	mov di, 0x500
	mov es, ax
	mov cx, 16
	rep stosb
	mov word [0x08*4], irq0
	mov [0x08*4+2], cs
	mov word [0x70*4], irq8
	mov [0x70*4+2], cs
	ret

periodic_on:
	mov al, 0x0B
	out 0x70, al
	in al, 0x71
	or al, 0x40
	mov ah, al
	mov al, 0x0B
	out 0x70, al
	mov al, ah
	out 0x71, al
	ret

periodic_off:
	mov al, 0x0B
	out 0x70, al
	mov al, 0x02
	out 0x71, al
	ret

count_until_10240:
	mov word [0x510], 0
	mov word [0x502], 0
	sti
.wait:
	cmp word [0x502], 10240
	jb .wait
	cli
	mov ax, [0x510]
	mov [0x500], ax
	call periodic_off
	ret

ratio:
	call setup
	mov al, 0x34
	out 0x43, al
	mov al, 0xA9            ; 1193
	out 0x40, al
	mov al, 0x04
	out 0x40, al
	call periodic_on
	call count_until_10240
	retf

startup:
	call setup
	call periodic_on
	call count_until_10240
	retf

oneshots:
	call setup
	mov si, modes
	mov di, 0x500
.next:
	cs lodsb
	cmp al, 0xFF
	je .done
	mov word [0x510], 0
	shl al, 1
	or al, 0x30
	out 0x43, al
	call write_1193
	sti
	mov cx, 750              ; 0.25 ms
.gap:
	loop .gap
	call write_1193
	mov cx, 60               ; 20 ms
	call wait_kcycles
	cli
	mov al, [0x510]
	stosb
	jmp .next
.done:
	retf

write_1193:
	mov al, 0xA9
	out 0x40, al
	mov al, 0x04
	out 0x40, al
	ret

status:
	call setup
	mov al, 0xE2
	out 0x43, al
	in al, 0x40
	mov [0x500], al
	mov cx, 90               ; 30 ms at 3000 cycles per ms
	call wait_kcycles
	mov al, 0xE2
	out 0x43, al
	in al, 0x40
	mov [0x501], al
	mov cx, 500
	xor bl, bl
.even:
	in al, 0x40
	or bl, al
	in al, 0x40
	push cx
	mov cx, 7
.spread:
	loop .spread
	pop cx
	loop .even
	and bl, 1
	mov [0x502], bl
	mov al, 0x35            ; mode 2, BCD
	out 0x43, al
	mov al, 0x00
	out 0x40, al
	mov al, 0x50
	out 0x40, al
	mov al, 0x00            ; counter-latch command
	out 0x43, al
	in al, 0x40
	in al, 0x40
	mov al, 0xE2
	out 0x43, al
	in al, 0x40
	mov [0x503], al
	retf

irq0:
	push ax
	inc word [0x510]
	mov al, 0x20
	out 0x20, al
	pop ax
	iret

irq8:
	push ax
	inc word [0x502]
	mov al, 0x0C
	out 0x70, al
	in al, 0x71
	mov al, 0x20
	out 0xA0, al
	out 0x20, al
	pop ax
	iret

modes: db 0, 1, 4, 5, 0xFF
