; MOVS, LODS and STOS in real mode on the CPU test bench (loaded at 10000h, entered at
; 1000:0000): each width once and with REP, DF clear and set, overlapping copies both ways,
; SI and DI wrapping at 64 KB (the upper halves kept), 32-bit addressing, a REP with CX 0,
; copies across page ends and into the ROM, counts far above the slice (REP resumes in
; the next slice), counts around the recompiler's bulk threshold and fills over the code that
; follows them. Source data at 4000:0000, copies at 5000:0000 and 6000:0000.
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
%include "guest.inc"
	cpu 486

start:
	testbed_real_start
	; A pattern of 64 KB at 4000:0000.
	mov ax, 4000h
	mov es, ax
	xor di, di
	mov cx, 8000h
	mov ax, 0102h
.fill:
	stosw
	add ax, 0305h
	dec cx
	jnz .fill

	mov ax, 4000h
	mov ds, ax
	mov ax, 5000h
	mov es, ax

	; Once each: MOVSB/W/D, LODSB/W/D, STOSB/W/D, forwards then backwards.
	xor si, si
	xor di, di
	movsb
	movsw
	movsd
	lodsb
	lodsw
	lodsd
	stosb
	stosw
	stosd
	std
	movsb
	movsw
	movsd
	lodsd
	stosw
	cld
	mov ebx, esi
	mov edx, edi

	; REP at each width, counts above the slice of a single step.
	mov si, 100h
	mov di, 100h
	mov cx, 3000
	rep movsb
	mov cx, 1500
	rep movsw
	mov cx, 700
	rep movsd
	mov cx, 2000
	mov eax, 5A5A1234h
	rep stosb
	mov cx, 900
	rep stosw
	mov cx, 500
	rep stosd
	mov si, 200h
	mov cx, 321
	rep lodsb
	mov cx, 123
	rep lodsw
	mov cx, 77
	rep lodsd

	; A count of 40000 (far above the default slice of 1000) and with CX 0 nothing moves.
	xor si, si
	xor di, di
	mov cx, 40000
	rep movsb
	mov bp, si
	xor cx, cx
	rep movsd
	rep stosb

	; DF set: REP MOVSB and MOVSW copy downwards.
	std
	mov si, 0FFFh
	mov di, 1FFFh
	mov cx, 2050
	rep movsb
	mov si, 3FFEh
	mov di, 5FFEh
	mov cx, 1100
	rep movsw
	cld

	; Overlap: DI = SI + 1 forwards repeats the first byte; DI = SI - 2 backwards repeats the
	; last word.
	mov ax, 6000h
	mov es, ax
	mov ds, ax
	mov dword [0], 44332211h
	mov dword [4], 88776655h
	xor si, si
	mov di, 1
	mov cx, 5000
	rep movsb
	std
	mov si, 3000h
	mov di, 2FFEh
	mov cx, 800
	rep movsw
	cld
	; DI = SI - 1 forwards: a plain move down by one byte.
	mov si, 4001h
	mov di, 4000h
	mov cx, 3000
	rep movsb

	; The 16-bit wrap: SI and DI run over FFFFh with the upper halves set; DF set runs under 0.
	mov ax, 4000h
	mov ds, ax
	mov ax, 5000h
	mov es, ax
	mov esi, 7777FFF0h
	mov edi, 8888FFF8h
	mov cx, 40h
	rep movsb
	mov ebx, esi
	mov edx, edi
	std
	mov esi, 12340008h
	mov edi, 56780004h
	mov cx, 30h
	rep movsw
	cld
	mov esi, 0000FFFEh
	mov edi, 0000FFFEh
	movsd                           ; one dword across the wrap
	lodsw
	mov ecx, 0ABCD0010h             ; a 16-bit count: only CX counts, the upper half stays
	rep stosb

	; 32-bit addressing: ESI, EDI and ECX in full (within the 64 KB limit).
	mov esi, 1000h
	mov edi, 9000h
	mov ecx, 1234
	a32 rep movsb
	mov ecx, 300
	a32 rep stosd
	std
	mov esi, 3000h
	mov edi, 0C000h
	mov ecx, 999
	a32 rep movsw
	cld

	; Page ends: a copy whose source and destination cross 4 KB pages at different points,
	; and a fill that runs from RAM into the ROM at F0000h (ROM writes are dropped).
	mov si, 0FFDh
	mov di, 2FFBh
	mov cx, 2000h
	rep movsd
	mov ax, 0EFF0h
	mov es, ax
	mov di, 0F0h
	mov cx, 40h
	mov al, 0C3h
	rep stosb
	mov si, 0F0h
	mov cx, 20h
	push ds
	mov ax, 0F000h
	mov ds, ax
	mov ax, 5000h
	mov es, ax
	mov di, 0E000h
	rep movsb                       ; from the ROM
	pop ds

	; A segment override on the source.
	mov ax, 4000h
	mov fs, ax
	mov ax, 6000h
	mov ds, ax
	mov si, 10h
	mov di, 0F000h
	mov cx, 100h
	db 64h                          ; FS
	rep movsb

	; Counts on both sides of the count at which the recompiler runs a REP MOVS or STOS
	; through the normal core's string routine (16), each way.
	mov ax, 4000h
	mov ds, ax
	mov ax, 5000h
	mov es, ax
	mov si, 7000h
	mov di, 7003h
	mov cx, 16
	rep movsb
	mov cx, 17
	rep movsb
	mov cx, 18
	rep movsw
	std
	mov cx, 17
	rep stosd
	mov cx, 16
	rep movsd
	cld
	mov cx, 1
	rep stosb

	; A fill over the code right after it in the same block: the new bytes (NOPs) run, not
	; the INC BX they replace; once above the count, once below it.
	mov ax, cs
	mov es, ax
	mov al, 90h
	xor bx, bx
	mov di, .patched
	mov cx, 20
	rep stosb
.patched:
	times 20 db 43h
	mov di, .patched2
	mov cx, 6
	rep stosb
.patched2:
	times 6 db 43h
	hlt
