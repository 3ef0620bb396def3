; A loop of software interrupts (a flat binary for the driver benchmark and tests): INT 60h,
; CX times 64 (CX from the word at offset 2), in virtual-8086 mode under the VCPI monitor
; when the byte at offset 4 is 1, else in real mode. The handler is a bare IRET unless the
; byte at offset 5 is 0, which keeps the vector as the caller set it.
	bits 16
	org ORG
	jmp short start
rounds: dw 1000
under_monitor: db 0
own_handler: db 1
start:
	push cs
	pop ds
	cmp byte [own_handler], 0
	je .vector_set
	push word 0
	pop es
	mov word [es:0x60 * 4], bare_iret
	mov [es:0x60 * 4 + 2], cs
.vector_set:
	cmp byte [under_monitor], 1
	jne .loop_start
	call enter_v86
.loop_start:
	mov cx, [rounds]
.loop:
%rep 64
	int 0x60
%endrep
	dec cx
	jnz .loop
	retf

bare_iret:
	iret

%include "vcpi_v86.inc"
