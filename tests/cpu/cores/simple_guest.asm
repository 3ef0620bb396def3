; Real-mode work for the simple core against the normal core: ALU loop, memory operands,
; self-modifying code, REP STOSB, CALL/RET. Loaded at 10000h, entered at 1000:0000 with
; DS = CS; ends at HLT.
BITS 16
ORG 0

start:
	mov ax, 1234h
	mov cx, 50
.loop:
	add ax, cx
	rol ax, 3
	xor [buf], ax
	adc dx, [buf]
	loop .loop
	mov byte [cs:patch + 1], 42h    ; the next instruction is fetched as written
patch:
	mov bl, 0
	push cs
	pop es
	mov di, buf2
	mov cx, 32
	mov al, bl
	rep stosb
	call sub1
	pushf
	pop si
	hlt

sub1:
	inc dx
	ret

buf: dw 0
buf2: times 32 db 0
