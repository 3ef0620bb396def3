; The same bytes under different modes, results on port E9h: a fragment run as 16-bit real
; mode code, as 32-bit and as 16-bit protected-mode code, and again as 32-bit code; then a
; routine run in real mode and in V86 mode at IOPL 0, where OUT to a port outside the TSS
; bitmap and CLI give #GP(0) and the monitor steps over them.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF72A
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define V86_SEG 1000h
%define V86_SP 0E000h

bits 16
start:
	cli
	mov ax, cs
	mov ds, ax
	mov ss, ax
	mov sp, 0FF00h
	; Real mode: the fragment as 16-bit code, then the port routine.
	mov eax, 0FFFFFFFFh
	call V86_SEG:fragment
	out 0E9h, eax                   ; FFFF566Ah
	call V86_SEG:ports
	enter_pm_task main, STACK0
	; 32-bit code: MOV EAX, 12345678h.
	mov eax, 0FFFFFFFFh
	call CODE0:fragment
	put eax                         ; 12345678h
	; 16-bit protected-mode code.
	jmp CODE16:pm16
back32:
	mov ax, DATA0
	mov ds, ax
	mov eax, 0FFFFFFFFh
	call CODE0:fragment
	put eax                         ; 12345678h again
	; V86 mode at IOPL 0.
	push dword 0                    ; GS
	push dword 0                    ; FS
	push dword V86_SEG              ; DS
	push dword V86_SEG              ; ES
	push dword V86_SEG              ; SS
	push dword V86_SP               ; ESP
	push dword 20002h               ; EFLAGS: VM, IOPL 0
	push dword V86_SEG              ; CS
	push dword v86_code
	iretd

; The #GP monitor: reports the faulting opcode; steps over OUT DX and CLI, ends at HLT.
gp_handler:
	push eax
	push esi
	push ds
	mov ax, FLAT0
	mov ds, ax
	movzx esi, word [esp + 12 + 8]  ; CS
	shl esi, 4
	add esi, [esp + 12 + 4]         ; + EIP
	movzx eax, byte [esi]
	pop ds
	out 0E9h, eax
	cmp al, 0F4h
	je .end
	inc dword [esp + 8 + 4]
	pop esi
	pop eax
	add esp, 4
	iretd
.end:
	hlt

bits 16
pm16:
	mov ax, DATA16
	mov ds, ax
	mov eax, 0FFFFFFFFh
	call CODE16:fragment
	out 0E9h, eax                   ; FFFF566Ah
	jmp dword CODE0:back32

v86_code:
	mov eax, 0FFFFFFFFh
	call V86_SEG:fragment
	out 0E9h, eax                   ; FFFF566Ah
	call V86_SEG:ports
	mov eax, 0E0Dh
	out 0E9h, eax
	hlt                             ; #GP: the end

; MOV EAX, 12345678h as 32-bit code; MOV AX, 5678h and XOR AL, 12h as 16-bit code. A far
; return of the code size.
fragment:
	db 0B8h, 78h, 56h, 34h, 12h
	retf

; Port E9h is in the TSS bitmap, 2F8h is not; CLI is allowed in real mode only.
ports:
	mov al, 1
	out 0E9h, al
	mov dx, 2F8h
	mov al, 2
	out dx, al
	cli
	mov al, 3
	out 0E9h, al
	retf

bits 32
	std_gdt_table
idt:
	times 13 dq 0
	gate gp_handler, CODE0, ACC_INT0
idt_end:
	std_tail STACK0
