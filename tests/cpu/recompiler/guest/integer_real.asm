; The integer instructions in real mode (16-bit code, with 66h and 67h for the 32-bit
; forms) on the CPU test bench: loaded at 10000h, entered at 1000:0000; one hash per operand
; pair on port E9h. Then a POPF that sets TF: the trap comes after the next instruction.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 20000000
	org 0
	cpu 486
	bits 16
%include "guest.inc"

start:
	testbed_real_start
	call integer_body

	; INT 1 after a POPF that sets TF: the handler records where it was entered and
	; clears TF in the frame.
	xor ax, ax
	mov es, ax
	mov word [es:1 * 4], trap_handler
	mov [es:1 * 4 + 2], cs
	mov word [trap_count], 0
	pushf
	mov bp, sp
	or word [bp], 100h
	popf                    ; TF set: one more instruction, then INT 1
	mov ax, 1234h
	mov bx, 5678h
	mov ax, [trap_count]
	call report16
	mov ax, [trap_ip]
	call report16
	mov ax, bx
	call report16
	pushf
	pop ax
	call report16
	hlt

trap_handler:
	inc word [cs:trap_count]
	push bp
	mov bp, sp
	mov bp, [bp + 2]
	mov [cs:trap_ip], bp
	mov bp, sp
	and word [bp + 6], 0FEFFh
	pop bp
	iret

report:
	out 0E9h, eax
	ret
report16:
	out 0E9h, ax
	ret

trap_count: dw 0
trap_ip: dw 0

%include "integer_body.inc"
