; Stack, segment and port instructions in 32-bit protected mode on the CPU test bench (loaded
; at 10000h, entered at 1000:0000): pushes and pops at both operand sizes on a 32-bit stack
; and on a 16-bit stack segment (ESP's upper half kept), PUSHA/POPA, ENTER/LEAVE, segment
; loads that succeed and loads that raise #GP (MOV, POP and LES with a selector beyond the
; GDT, a TSS selector, a null SS) with the registers and ESP as before the instruction, IN and
; OUT at CPL 0 and, at CPL 3 with IOPL 0, a port the I/O bitmap refuses. Results go to port
; E9h and to the results area.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --in {dir}/stack_ports.in
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0E000h
%define STACK3 0D000h

; Stores a value at [EDI] and moves EDI on.
%macro save 1
	mov dword [edi], %1
	add edi, 4
%endmacro

bits 16
start:
	enter_pm_task main, STACK0
	mov edi, results

	; The 32-bit stack: pushes and pops at both sizes.
	mov eax, 11223344h
	mov ebx, 55667788h
	push eax
	push bx
	push esp
	push sp
	pop cx
	pop edx
	pop si
	pop ebp
	save ecx
	save edx
	save esi
	save ebp
	save esp
	push dword 87654321h
	pop esp                         ; ESP = the popped value
	save esp
	mov esp, STACK0
	pushad
	o16 pusha
	o16 popa
	popad
	save esp
	mov ebp, STACK0 - 100h
	enter 20h, 2
	save esp
	save ebp
	leave
	save esp
	save ebp

	; Segment loads that succeed: DPL 3 data at CPL 0, a null selector into FS and GS.
	mov ax, DATA3
	mov es, ax
	push es
	pop fs
	mov ax, fs
	save eax
	xor ax, ax
	mov gs, ax
	push dword 0
	pop fs
	mov ax, DATA0
	mov es, ax
	mov dword [farptr], 12345678h
	mov word [farptr + 4], DATA3
	lgs ebx, [farptr]
	mov ax, gs
	save ebx
	save eax
	o32 push gs
	mov eax, [esp]
	save eax
	add esp, 4

	; Loads that raise #GP: the handler reports the error code and EIP, then skips.
	mov byte [skip], 2
	mov dword [expect], g1
	mov bx, 0FF8h
g1:	mov ds, bx                      ; beyond the GDT limit
	mov byte [skip], 1
	mov dword [expect], g2
	push dword 0FF0h
	mov [esp_before], esp
g2:	pop es                          ; ESP stays
	mov eax, esp
	sub eax, [esp_before]
	save eax                        ; 0
	add esp, 4
	mov byte [skip], g3_end - g3
	mov dword [expect], g3
	mov word [farptr + 4], TSS_A
	mov ebx, 0ABCDh
g3:	les ebx, [farptr]               ; a TSS selector: EBX stays
g3_end:
	save ebx
	mov byte [skip], 2
	mov dword [expect], g4
	xor ax, ax
g4:	mov ss, ax                      ; a null SS
	mov ax, es
	save eax

	; A 16-bit stack segment: only SP moves, ESP's upper half stays.
	mov ax, DATA16
	mov ss, ax
	mov esp, 5678F000h
	push eax
	push word 1234h
	pushad
	popad
	enter 8, 1
	save esp
	save ebp
	leave
	pop ax
	pop ecx
	save esp
	save ecx
	mov ax, DATA0
	mov ss, ax
	mov esp, STACK0

	; Ports at CPL 0 (allowed), then at CPL 3 a refused and an allowed one.
	in al, 60h
	save eax
	in ax, 60h
	save eax
	mov dx, 61h
	in eax, dx
	save eax
	mov eax, 0F1E2D3C4h
	out 80h, al
	out dx, ax
	or byte [tss_a + 68h + 61h / 8], 1 << (61h & 7)
	iretd_to_ring3 ring3, STACK3, 2
ring3:
	mov ax, DATA3
	mov ds, ax
	mov es, ax
	mov byte [skip], 2
	mov dword [expect], r1
r1:	in al, 61h                      ; refused by the bitmap
	in al, 60h                      ; allowed
	movzx eax, al
	out 0E9h, eax
	mov byte [skip], 1
	mov dword [expect], r2
	mov dx, 61h
r2:	out dx, al                      ; refused
	mov byte [done], 1
	hlt                             ; #GP at CPL 3: the end, through the handler

; The #GP handler: the error code and EIP against the expected one, then past the
; instruction; with [done] set it ends the run.
gp_handler:
	push ds
	push eax
	mov ax, DATA0
	mov ds, ax
	cmp byte [done], 1
	je .end
	put [esp + 8]                   ; the error code
	mov eax, [esp + 12]
	sub eax, [expect]
	out 0E9h, eax                   ; 0: EIP on the faulting instruction
	movzx eax, byte [skip]
	add [esp + 12], eax
	pop eax
	pop ds
	add esp, 4
	iretd
.end:
	hlt

skip: db 0
done: db 0
align 4
expect: dd 0
esp_before: dd 0
farptr: dd 0, 0
results: times 64 dd 0

	std_gdt_table
idt:
	times 13 dq 0
	gate gp_handler, CODE0, ACC_INT0
idt_end:
	std_tail STACK0
