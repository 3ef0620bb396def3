; Code at the end of conventional memory running into the video window (loaded at 10000h,
; entered at 1000:0000, run with the bench's video windows at A0000h; results to port E9h,
; compared with segment_end.expected). The program copies two pieces of code there and runs
; them four times each:
;   1. at 9000:FFF0 the last 16 bytes of the segment, ending in a far jump (its last byte at
;      9000:FFFF) to A000:0000, which jumps back;
;   2. at 9FFF:0000 (linear 9FFF0h) straight-line code that runs on into linear A0000h, with
;      a MOV whose immediate lies on both sides of the boundary.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --video-windows
	org 0
%include "guest.inc"
	cpu 486

start:
	testbed_real_start

	; The pieces of part 1: low_piece to 9000:FFF0, window_piece to A000:0000.
	mov ax, 9000h
	mov es, ax
	mov si, low_piece
	mov di, 0FFF0h
	mov cx, low_piece_end - low_piece
	rep movsb
	mov ax, 0A000h
	mov es, ax
	mov si, window_piece
	xor di, di
	mov cx, window_piece_end - window_piece
	rep movsb

	; 1. Four round trips: AX = 1, 3, 6, 10 (BX counts up, AX sums it).
	xor ax, ax
	xor bx, bx
	mov cx, 4
	jmp 9000h:0FFF0h
back_from_window:

	; The piece of part 2 over both (9FFF:0000 is 9000:FFF0).
	mov ax, 9FFFh
	mov es, ax
	mov si, run_on
	xor di, di
	mov cx, run_on_end - run_on
	rep movsb

	; 2. Four runs across the boundary: AX = 2344h + CX, so 2348h, 2347h, 2346h, 2345h.
	mov cx, 4
run_round:
	call 9FFFh:0000h
	out 0E9h, ax
	loop run_round

	mov al, 0FFh
	out 0E9h, al
	hlt

low_piece:                          ; 16 bytes at 9000:FFF0-FFFF
	inc bx
	add ax, bx
	times 8 nop
	jmp 0A000h:0000h
low_piece_end:

window_piece:                       ; at A000:0000
	out 0E9h, ax
	dec cx
	jz .done
	jmp 9000h:0FFF0h
.done:
	jmp 1000h:back_from_window
window_piece_end:

run_on:                             ; at 9FFF:0000, linear 9FFF0h
	times 14 nop
	mov ax, 2344h                   ; B8 44 23 at 000Eh-0010h: the immediate's high byte at A0000h
	add ax, cx
	retf
run_on_end:
