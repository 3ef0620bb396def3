; Memory management through INT 21h. The program shrinks its own block, allocates, frees
; and resizes under the three strategies. Results at 0000:0500h + 6 * n: AX, BX, FLAGS of
;   0: AH=4Ah ES=PSP BX=100h      1: AH=48h BX=FFFFh        2: AH=48h BX=200h (A)
;   3: AH=48h BX=100h (B)         4: AH=49h ES=A            5: AX=5801h BX=1
;   6: AH=48h BX=100h (best fit)  7: AX=5801h BX=2          8: AH=48h BX=80h (last fit)
;   9: AX=5800h                   10: AX=5801h BX=0         11: AH=4Ah ES=B BX=300h
;   12: AH=4Ah ES=B BX=FFFFh      13: AH=49h ES=B           14: AX=5801h BX=7
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor di, di
	mov ax, cs                     ; the program runs at PSP:0100h
	mov [psp], ax
	mov es, ax
	mov ah, 0x4a
	mov bx, 0x100
	call dos
	mov ah, 0x48
	mov bx, 0xffff
	call dos
	mov ah, 0x48
	mov bx, 0x200
	call dos
	mov [block_a], ax
	mov ah, 0x48
	mov bx, 0x100
	call dos
	mov [block_b], ax
	mov es, [block_a]
	mov ah, 0x49
	call dos
	mov ax, 0x5801
	mov bx, 1
	call dos
	mov ah, 0x48
	mov bx, 0x100
	call dos
	mov ax, 0x5801
	mov bx, 2
	call dos
	mov ah, 0x48
	mov bx, 0x80
	call dos
	mov ax, 0x5800
	call dos
	mov ax, 0x5801
	mov bx, 0
	call dos
	mov es, [block_b]
	mov ah, 0x4a
	mov bx, 0x300
	call dos
	mov ah, 0x4a
	mov bx, 0xffff
	call dos
	mov ah, 0x49
	call dos
	mov ax, 0x5801
	mov bx, 7
	call dos
	retf

; INT 21h, then AX, BX and FLAGS to 0000:0500h + DI; the registers are kept.
dos:
	clc
	int 0x21
	pushf
	push bp
	push ds
	push ax
	xor bp, bp
	mov ds, bp
	mov [di+0x500], ax
	mov [di+0x502], bx
	mov bp, sp
	mov ax, [bp+6]                 ; the flags
	mov [di+0x504], ax
	pop ax
	pop ds
	pop bp
	popf
	add di, 6
	ret

psp dw 0
block_a dw 0
block_b dw 0
