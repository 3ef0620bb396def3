; Disney Sound Source. Without a command tail: keeps the FIFO fed for about 2 s with a
; 7-sample sine (1000 Hz at 7000 Hz), strobing a byte whenever 379h says there is room.
; With a tail: exits with the byte 379h reads as its return code.
	org 100h
	cmp byte [80h], 0
	je feed
	mov dx, 379h
	in al, dx
	mov ah, 4Ch
	int 21h

feed:
	mov ax, 40h
	mov es, ax
	mov bx, [es:6Ch]        ; BIOS tick count at the start
	xor si, si
.poll:
	mov dx, 379h
	in al, dx
	test al, 40h            ; 16 bytes or more waiting: check the time instead
	jnz .time
	mov al, [sine + si]
	mov dx, 378h
	out dx, al
	mov dx, 37Ah
	mov al, 08h             ; strobe the latch into the FIFO
	out dx, al
	mov al, 00h
	out dx, al
	inc si
	cmp si, 7
	jb .poll
	xor si, si
	jmp .poll
.time:
	mov ax, [es:6Ch]
	sub ax, bx
	cmp ax, 37              ; about 2 s of 18.2 Hz ticks
	jb .poll
	mov ax, 4C00h
	int 21h

sine:	db 128, 206, 225, 171, 85, 31, 50
