; Calls one interrupt with registers a test put into memory, and stores the registers and
; flags it returned. With a spin count it first runs that many rounds of 65536 LOOPs with
; interrupts on, so that time passes (timer ticks, keys delivered) before the call.
;   in  0000:0600h: +0 interrupt number (0: none) +1 spin rounds +2 AX +4 BX +6 CX +8 DX
;                   +0Ah SI +0Ch DI +0Eh ES
;   out 0000:0500h: +0 AX +2 BX +4 CX +6 DX +8 SI +0Ah DI +0Ch ES +0Eh FLAGS
	bits 16
	org ORG
start:
	push ds
	push es
	xor ax, ax
	mov ds, ax
	sti
	mov bl, [0x601]
.spin:
	test bl, bl
	jz .call
	xor cx, cx
.round:
	loop .round
	dec bl
	jmp .spin
.call:
	mov al, [0x600]
	test al, al
	jz .done
	mov [cs:.int + 1], al
	mov ax, [0x60E]
	mov es, ax
	mov ax, [0x602]
	mov bx, [0x604]
	mov cx, [0x606]
	mov dx, [0x608]
	mov si, [0x60A]
	mov di, [0x60C]
	jmp .int
.int:
	int 0x00
	pushf
	mov [0x500], ax
	pop ax
	mov [0x50E], ax
	mov [0x502], bx
	mov [0x504], cx
	mov [0x506], dx
	mov [0x508], si
	mov [0x50A], di
	mov ax, es
	mov [0x50C], ax
.done:
	pop es
	pop ds
	retf
