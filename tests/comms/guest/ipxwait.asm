; Listens on socket 6000h until a packet arrives (at most about 90 s) and writes its
; completion code, immediate address and first four payload bytes to RESULT.BIN. Keeps an
; instance running while a script talks to its tunnelling server.
	org 0x100
	cpu 386

%include "guest.inc"
%include "ipx_macros.inc"

SOCK equ 0x6000

start:
	mov word [esr_count], 0
	mov dx, (SOCK >> 8) | ((SOCK & 0xff) << 8)
	ipx 0
	mov si, ecb
	mov ax, buffer
	mov cx, 1424
	mov dx, SOCK
	mov bl, 1
	call set_ecb
	ipx 4
	mov cx, 1640
	call wait_done
	mov al, [ecb + 9]
	mov [out], al
	mov si, ecb + 28
	mov di, out + 1
	mov cx, 6
	rep movsb
	mov si, buffer + 30
	mov cx, 4
	rep movsb
	mov ax, [esr_count]
	stosw
	mov dx, out
	mov cx, 13
	jmp write_result

%include "ipx_routines.inc"
%include "result_file.inc"

section .bss
esr_count: resw 1
esr_log: resw 16
out: resb 16
ecb: resb 48
buffer: resb 1424
