; Code that writes code, as a 486 runs it (loaded at 10000h, entered at 1000:0000; results to
; port E9h, compared with self_modify.expected). A 486 does not see a write into bytes it has
; already prefetched, so every patch of code that has not run yet is followed by a jump before
; the patched bytes run, as on the real processor; a patch of code that already ran needs none.
;   1. the next instruction: each round patches the immediate of the MOV after the jump;
;   2. the running loop's own code: each round adds 11h to the immediate of its first MOV;
;   3. a routine on the same page: its ADD becomes a SUB and back, and its immediate grows;
;   4. code across a page end: a MOV whose immediate runs from one 4 KB page into the next,
;      and an ADD wholly on the next page, patched on both pages.
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
%include "guest.inc"
	cpu 486

start:
	testbed_real_start

	; 1. The next instruction: DL = 35h, 34h, ... 31h.
	mov cx, 5
next_round:
	mov al, cl
	add al, 30h
	mov [patched_next + 1], al
	jmp short patched_next
patched_next:
	mov dl, 0
	mov al, dl
	out 0E9h, al
	loop next_round

	; 2. The running loop's own code: 00h, 11h, 22h, 33h.
	mov cx, 4
own_round:
	mov al, 0
	out 0E9h, al
	add byte [own_round + 1], 11h
	loop own_round

	; 3. A routine on the same page: 1234h (ADD), 0DCBh (SUB 235h), 1236h (ADD 236h).
	mov cx, 3
routine_round:
	call routine
	out 0E9h, ax
	xor byte [routine_op], 05h ^ 2Dh   ; ADD AX,imm16 <-> SUB AX,imm16
	inc byte [routine_op + 1]
	loop routine_round

	; 4. Across a page end: 11223345h, 11233347h, 11243349h.
	mov cx, 3
cross_round:
	call cross_code
	out 0E9h, eax
	inc byte [cross_code + 2]          ; the immediate's low byte, last byte of the first page
	inc byte [cross_code + 4]          ; its third byte, on the next page
	inc byte [cross_next + 1]          ; the ADD's immediate, on the next page
	loop cross_round

	mov al, 0FFh
	out 0E9h, al
	hlt

routine:
	mov ax, 1000h
routine_op:
	add ax, 0234h
	ret

	times 0FFDh - ($ - $$) db 0CCh
cross_code:                                ; 66 B8 44 33 22 11 at 0FFDh-1002h
	mov eax, 11223344h
cross_next:                                ; 05 01 00
	add ax, strict word 1
	ret
