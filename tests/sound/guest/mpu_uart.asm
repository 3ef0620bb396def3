; Resets the MPU-401, switches it to UART mode and plays one note, recording what the ports
; answer in the result block at 0000:0500h:
;   0: status after reset   1: acknowledge of reset   2: status after the read
;   3: acknowledge of 3Fh   4: status at the end
bits 16
org 0
start:
	cli
	push ds
	xor ax, ax
	mov ds, ax
	mov dx, 331h
	mov al, 0FFh            ; reset
	out dx, al
	in al, dx
	mov [0500h], al
	mov dx, 330h
	in al, dx
	mov [0501h], al
	mov dx, 331h
	in al, dx
	mov [0502h], al
	mov al, 3Fh             ; UART mode
	out dx, al
	mov dx, 330h
	in al, dx
	mov [0503h], al
	mov al, 90h             ; note on, middle C, velocity 64
	out dx, al
	mov al, 3Ch
	out dx, al
	mov al, 40h
	out dx, al
	mov dx, 331h
	in al, dx
	mov [0504h], al
	pop ds
	retf
