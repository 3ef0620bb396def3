; Shifts, rotates, double shifts, multiplication and division in real mode (16-bit code, the
; 66h and 67h forms for 32-bit operands): every case reports its defined flags and results
; on port E9h; divide errors reach the #DE vector with the registers unchanged and IP on
; the instruction.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF72A
	org 0
	cpu 486
%define PORT 0E9h
%define MEMBASE data

bits 16
start:
	cli
	mov ax, cs
	mov ds, ax
	mov ax, 2000h
	mov ss, ax
	mov esp, 0FFF0h
	xor ax, ax
	mov es, ax
	mov word [es:0], de_handler
	mov [es:2], cs
	call run_cases
	hlt

; Reports "DE" and the stacked IP, then resumes at [resume].
de_handler:
	push bp
	mov bp, sp
	mov [saved_eax], eax
	mov eax, 0DEh
	out PORT, eax
	movzx eax, word [bp + 2]
	out PORT, eax
	mov ax, [resume]
	test ax, ax
	jnz .resume
	hlt
.resume:
	mov [bp + 2], ax
	mov eax, [saved_eax]
	pop bp
	iret

%include "shift_body.inc"

align 16
data: times 16 db 0
