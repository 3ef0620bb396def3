; Chains of blocks: a loop of direct jumps, conditional jumps, LOOP and near calls, and the
; same loop while its code is written (loaded at 10000h, entered at 1000:0000; results to
; port E9h). Under the recompiler the loop's exits are linked after its first pass, so later
; passes stay in the chain; the writes clear blocks of the chain while it runs:
;   1. the plain loop: 3000 passes of CALL, Jcc, JMP and LOOP;
;   2. every pass rewrites (with the same bytes) the LOOP of a block that a linked jump
;      enters, which unlinks that jump;
;   3. every pass pushes, through a stack that lies on the loop's own code, the bytes that
;      are already there, which clears the running block.
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
%include "guest.inc"
	cpu 486

start:
	testbed_real_start

	; 1. The plain loop: AX counts calls, BX the passes where AX was at least 3.
	xor ax, ax
	xor bx, bx
	mov cx, 3000
plain:
	call bump
	cmp ax, 3
	jb .low
	inc bx
.low:
	jmp short .next
	nop
.next:
	loop plain
	out 0E9h, ax
	mov ax, bx
	out 0E9h, ax

	; 2. A linked chain whose LOOP is rewritten every pass.
	xor ax, ax
	mov cx, 500
chain:
	call bump
	mov byte [chain_loop + 1], chain - (chain_loop + 2)
	jmp short chain_loop
chain_loop:
	loop chain
	out 0E9h, ax

	; 3. Pushes onto the running block's own bytes: the stack's top is the immediate of the
	; MOV after the push, and the pushed word is that immediate.
	mov dx, ss
	mov si, sp
	mov ax, cs
	mov ss, ax
	mov cx, 200
	xor di, di
own:
	mov sp, own_imm + 2
	mov ax, 5A3Ch
	push ax
	mov bp, 5A3Ch
own_imm equ $ - 2
	add di, bp
	loop own
	mov ss, dx
	mov sp, si
	mov ax, di
	out 0E9h, ax

	mov al, 0FFh
	out 0E9h, al
	hlt

bump:
	inc ax
	ret
