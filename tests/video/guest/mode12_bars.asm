; Mode 12h by register writes, then eight vertical bars drawn with write mode 2: byte column
; c (0-79) of every line gets colour c / 10; returns with RETF.
	org 0
	push ds
	push es
	push cs
	pop ds
	cli
	mov si, mode12_regs
	call set_regs
	mov dx, 0x3CE
	mov ax, 0x0205        ; write mode 2
	out dx, ax
	mov ax, 0xFF08        ; bit mask FFh
	out dx, ax
	mov ax, 0xA000
	mov es, ax
	xor di, di
	mov bx, 480
.line:
	xor cx, cx
.column:
	mov ax, cx
	mov dl, 10
	div dl
	mov ah, [es:di]       ; loads the latches
	stosb
	inc cx
	cmp cx, 80
	jne .column
	dec bx
	jnz .line
	pop es
	pop ds
	retf
%include "vgaregs.inc"
