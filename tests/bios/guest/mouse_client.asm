; Guest side of the mouse tests, loaded at 1000:0000. Far procedures:
;   0000h spin: interrupts on for a while, so queued IRQ 12 events are delivered
;   0010h the INT 33h event handler: appends AX, BX, CX, DX at 0000:0500h + 8 * n
;   0040h the PS/2 routine: appends the status, X and Y words it finds on its stack
; The number of records n is kept at 0000:04F0h.
	bits 16
	org ORG
spin:
	sti
	mov cx, 4000
.wait:
	nop
	loop .wait
	cli
	retf

	times 0x10 - ($ - $$) db 0x90
handler:
	push ds
	push di
	push word 0
	pop ds
	mov di, [0x4f0]
	shl di, 3
	mov [di + 0x500], ax
	mov [di + 0x502], bx
	mov [di + 0x504], cx
	mov [di + 0x506], dx
	inc word [0x4f0]
	pop di
	pop ds
	retf

	times 0x40 - ($ - $$) db 0x90
ps2_routine:
	push bp
	mov bp, sp
	push ds
	push di
	push ax
	push word 0
	pop ds
	mov di, [0x4f0]
	shl di, 3
	mov ax, [bp + 12]               ; status (SP+10 before the PUSH BP)
	mov [di + 0x500], ax
	mov ax, [bp + 10]               ; X
	mov [di + 0x502], ax
	mov ax, [bp + 8]                ; Y
	mov [di + 0x504], ax
	inc word [0x4f0]
	pop ax
	pop di
	pop ds
	pop bp
	retf
