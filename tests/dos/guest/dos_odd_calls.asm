; Calls a kernel answers in a reduced way instead of stopping: aux and printer I/O, an
; unknown AH=33h subfunction, AH=53h, AH=69h with AL=1, and AH=67h asking for FFFFh handles
; again and again. Each call stores AX and the flags at 0000:0500h + 4 * n:
;   0: AX=0355h  1: AX=0455h DL=41h  2: AX=0555h DL=42h  3: AX=3307h  4: AX=5355h
;   5: AX=6901h  6-15: AH=67h BX=FFFFh  16: AH=67h BX=30
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor ax, ax
	mov es, ax
	mov di, 0x500
	mov ax, 0x0355
	call dos
	mov ax, 0x0455
	mov dl, 0x41
	call dos
	mov ax, 0x0555
	mov dl, 0x42
	call dos
	mov ax, 0x3307
	call dos
	mov ax, 0x5355
	call dos
	mov ax, 0x6901
	call dos
	mov si, 10
.again:
	mov ah, 0x67
	mov bx, 0xffff
	call dos
	dec si
	jnz .again
	mov ah, 0x67
	mov bx, 30
	call dos
	retf

; INT 21h, then AX and FLAGS to ES:DI.
dos:
	clc
	int 0x21
	pushf
	stosw
	pop ax
	stosw
	ret
