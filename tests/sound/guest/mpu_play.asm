; Intelligent MPU-401 playback as a sequencer drives it: an IRQ 9 handler answers the
; interface's request for track 0 (F0h) with one event, timing 10 and a note-on. The main
; part resets the interface, sets timebase 48 (C2h) when byte 0000:0510h is not 0, activates
; track 0, clears the play counters and starts play, then waits (at most about 2 s of HLTs)
; for the second request. Port E8h is written at start play and when the event is answered. Result block at 0000:0500h:
;   0: requests seen   1: bytes other than F0h seen
bits 16
org 0
start:
	cli
	push ds
	push es
	xor ax, ax
	mov ds, ax
	mov es, ax
	mov word [0500h], 0
	mov byte [cs:answered], 0
	mov ax, [71h * 4]
	mov [cs:old71], ax
	mov ax, [71h * 4 + 2]
	mov [cs:old71 + 2], ax
	mov word [71h * 4], irq9
	mov [71h * 4 + 2], cs
	in al, 0A1h
	and al, 0FDh            ; slave line 1 (IRQ 9)
	out 0A1h, al
	in al, 21h
	and al, 0FBh            ; cascade
	out 21h, al
	mov al, 0FFh            ; reset, then read its acknowledge
	call command
	cmp byte [0510h], 0
	je .timebase
	mov al, 0C2h            ; timebase 48
	call command
.timebase:
	mov al, 0ECh            ; active tracks: track 0
	call command
	mov dx, 330h
	mov al, 01h
	out dx, al
	mov al, 0B8h            ; clear play counters
	call command
	mov al, 08h             ; start play
	mov dx, 331h
	out dx, al
	out 0E8h, al
	call read_ack
	sti
	mov cx, 2000
.wait:
	cmp byte [0500h], 2
	jae .done
	hlt
	loop .wait
.done:
	cli
	mov al, 04h             ; stop play
	call command
	mov ax, [cs:old71]
	mov [71h * 4], ax
	mov ax, [cs:old71 + 2]
	mov [71h * 4 + 2], ax
	pop es
	pop ds
	retf

; Command AL to 331h, then its acknowledge from 330h.
command:
	mov dx, 331h
	out dx, al
read_ack:
	mov dx, 331h
.poll:
	in al, dx
	test al, 80h
	jnz .poll
	mov dx, 330h
	in al, dx
	ret

irq9:
	push ax
	push dx
	push ds
	xor ax, ax
	mov ds, ax
.next:
	mov dx, 331h
	in al, dx
	test al, 80h
	jnz .end
	mov dx, 330h
	in al, dx
	cmp al, 0F0h
	je .request
	inc byte [0501h]
	jmp .next
.request:
	inc byte [0500h]
	cmp byte [cs:answered], 0
	jne .next
	mov byte [cs:answered], 1
	out 0E8h, al
	mov al, 10              ; timing 10, note-on middle C
	out dx, al
	mov al, 90h
	out dx, al
	mov al, 3Ch
	out dx, al
	mov al, 40h
	out dx, al
	jmp .next
.end:
	mov al, 20h
	out 0A0h, al
	out 20h, al
	pop ds
	pop dx
	pop ax
	iret

old71: dd 0
answered: db 0
