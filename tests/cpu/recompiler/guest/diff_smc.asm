; Self-modifying code in real mode, results on port E9h: a write into the next instruction,
; into another block, into the part of a block that lies on the next page, REP STOS over
; code, and writes into the blocks of a linked loop (the running one and the other one).
; core-compare: run --load {bin}@10000h --entry 1000:0000
bits 16
org 0
start:
	cli
	mov ax, cs
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov sp, 0FFF0h
	cld

	; The next instruction: its immediate changes before it runs.
	mov byte [next_insn + 1], 5
next_insn:
	mov al, 0
	out 0E9h, al                    ; 5

	; Another block, already translated and run.
	call routine
	out 0E9h, al                    ; 1
	mov byte [routine + 1], 7
	call routine
	out 0E9h, al                    ; 7

	; A block that starts at FFCh and runs into the page at 1000h; its second half changes.
	call cross
	out 0E9h, ax                    ; 1234h
	mov word [cross_imm], 4321h
	call cross
	out 0E9h, ax                    ; 4321h

	; REP STOS over code: six of the eight INC AX become NOPs.
	xor ax, ax
	call incs
	out 0E9h, ax                    ; 8
	mov di, incs
	mov cx, 6
	mov al, 90h
	rep stosb
	xor ax, ax
	call incs
	out 0E9h, ax                    ; 2

	; A linked loop whose running block rewrites its own immediate.
	mov cx, 4
	xor dx, dx
chain:
	add dx, strict byte 1
	inc byte [chain + 2]
	jmp short chain_b
chain_b:
	loop chain
	mov ax, dx
	out 0E9h, ax                    ; 1 + 2 + 3 + 4 = 0Ah

	; A linked loop whose second block rewrites the first one.
	mov cx, 4
	xor dx, dx
chain2:
	add dx, strict byte 1
	jmp short chain2_b
chain2_b:
	inc byte [chain2 + 2]
	loop chain2
	mov ax, dx
	out 0E9h, ax                    ; 0Ah

	; A write into the following instruction of the same block through another segment:
	; FFFh:(offset + 10h) is the same byte.
	mov ax, 0FFFh
	mov es, ax
	mov byte [es:alias_insn + 1 + 10h], 9
alias_insn:
	mov al, 3
	out 0E9h, al                    ; 9
	hlt

routine:
	mov al, 1
	ret

incs:
	times 8 inc ax
	ret

	times 0FFCh - ($ - $$) nop
cross:
	nop
	nop
	nop
	nop
	mov ax, 1234h                   ; at 1000h
cross_imm equ $ - 2
	ret
