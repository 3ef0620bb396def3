; Control transfers in protected mode on the test bench: every Jcc both ways with rel8 and
; rel32, LOOP and JECXZ with both address sizes, near CALL and RET (RET imm16 also on a 16-bit
; stack, whose SP wraps), the indirect near and far forms, far CALL, JMP and RETF with a
; release, a 16-bit code segment, a call gate from ring 3 to ring 0 and back, an IRETD that
; restores TF (the INT 1 handler reports each step), and an IRETD into V86 mode, where jumps,
; calls, returns and IRET run with real-mode meaning until HLT faults into the monitor.
; Results go to port E9h as dwords.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 2000000
	org 0
	cpu 486
%include "pmode.inc"
%include "jcc_table.inc"

%define STACK0 0F000h               ; ring-0 stack of TSS A (interrupts from ring 3 and V86)
%define STACK_MAIN 0C000h
%define STACK3 0E000h
%define GATE (FIRST_FREE | 3)       ; a 386 call gate, DPL 3, to gate_target with 2 dwords
%define V86_SEG 1000h               ; the image seen from V86 mode
%define V86_SP 0B000h

bits 16
start:
	enter_pm_task main, STACK_MAIN

; ---- Jcc: each flags pattern through the sixteen conditions
	mov esi, patterns
next_pattern:
	movzx eax, word [esi]
	add esi, 2
	cmp ax, 0FFFFh
	je jcc_done
	xor ebx, ebx
	xor edi, edi
	push eax
	popfd
	jcc_all ebx, edi
	put ebx
	put edi
	jmp next_pattern
jcc_done:

; ---- LOOP and JECXZ
	mov ecx, 5
	xor eax, eax
.l5:	inc eax
	loop .l5
	put eax
	put ecx
	mov ecx, 30001h
	xor eax, eax
.l16:	inc eax
	a16 loop .l16                   ; CX 1 -> 0: falls through, ECX's upper half stays
	put eax
	put ecx
	xor ebx, ebx
	mov ecx, 10000h
	jecxz .z1
	or bl, 1
.z1:	a16 jcxz .z2                    ; CX is 0
	or bl, 2
.z2:	xor ecx, ecx
	jecxz .z3
	or bl, 4
.z3:	put ebx                         ; 1

; ---- near CALL and RET
	mov eax, 1
	call add10
	put eax
	push dword 1111h
	push dword 2222h
	call release8
	put esp                         ; STACK_MAIN: RET 8 took the two dwords
	mov ebx, add10
	call ebx
	mov dword [near_ptr], add100
	call [near_ptr]
	put eax
	mov ebx, 4
	call [near_table + ebx]
	put eax
	call word add10_16              ; 66 E8: a 16-bit return address, O16 RET
	put eax
	put esp
	mov word [near_ptr16], add10_16
	o16 call [near_ptr16]           ; 66 FF /2: a 16-bit target
	put eax
	mov ebx, .j1
	jmp ebx
	put 0BADh
.j1:	mov dword [near_ptr], .j2
	jmp [near_ptr]
	put 0BADh
.j2:
	; RET imm16 on a 16-bit stack: SP wraps at the pop, ESP's upper half stays.
	mov ax, DATA16
	mov ss, ax
	mov esp, 56780004h
	push dword 3333h
	call release8
	put esp                         ; 56780008h
	mov ax, DATA0
	mov ss, ax
	mov esp, STACK_MAIN

; ---- far transfers
	call CODE0:far_fn
	put eax
	mov dword [far_ptr], far_fn
	mov word [far_ptr + 4], CODE0
	call far [far_ptr]              ; FF /3 with a 16:32 pointer
	put eax
	push dword 4444h
	push dword 5555h
	call CODE0:far_release8
	put esp
	jmp CODE0:.after_jmpf
	put 0BADh
.after_jmpf:
	mov dword [far_ptr], .after_jmpf2
	jmp far [far_ptr]               ; FF /5
	put 0BADh
.after_jmpf2:
	jmp CODE16:code16               ; into a 16-bit code segment
back32:
	put esp

; ---- IRETD that sets TF: one more instruction, then INT 1 each time until the handler
; clears TF in the image after the third step.
	mov dword [steps], 0
	pushfd
	pop eax
	or eax, 100h
	push eax
	push dword CODE0
	push dword .traced
	iretd
.traced:
	inc ecx
	nop
	nop
	nop
	put [steps]

; ---- ring 3 and a call gate back to ring 0
	iretd_to_ring3 ring3, STACK3, 2

bits 16
code16:
	; 16-bit protected-mode code: IP arithmetic and 16-bit returns.
	mov cx, 3
	xor ax, ax
.l:	inc ax
	loop .l
	call .f16
	cmp ax, 13h
	jne .bad
	mov bx, .ok
	jmp bx
.bad:	mov al, 0BAh
.ok:	movzx eax, ax
	out 0E9h, eax
	jmp dword CODE0:back32
.f16:	add ax, 10h
	ret

bits 32
ring3:
	mov ax, DATA3
	mov ds, ax
	mov es, ax
	push dword 111h
	push dword 222h
	call GATE:0
	put esp                         ; STACK3: RETF 8 released the parameters
	put cs                          ; 1Bh
	int 30h                         ; to ring 0, and on to V86

gate_target:
	put cs                          ; 8
	put [esp + 4]                   ; 1Bh: the caller's CS
	put [esp + 8]                   ; 222h
	put [esp + 12]                  ; 111h
	retf 8

int30:
	mov ax, DATA0
	mov ds, ax
	mov es, ax
	; Into V86 at IOPL 3: its IRET, PUSHF and POPF are its own.
	push dword 0                    ; GS
	push dword 0                    ; FS
	push dword V86_SEG              ; DS
	push dword V86_SEG              ; ES
	push dword V86_SEG              ; SS
	push dword V86_SP               ; ESP
	push dword 23002h               ; EFLAGS: VM, IOPL 3
	push dword V86_SEG              ; CS
	push dword v86_code
	iretd

step_handler:
	inc dword [steps]
	put [esp]
	cmp dword [steps], 3
	jb .on
	and dword [esp + 8], ~100h
.on:	iretd

; HLT in V86: #GP(0) into the monitor, which ends the run.
gp_handler:
	put [esp + 4]                   ; the HLT's offset
	put [esp + 8]                   ; CS 1000h
	hlt

bits 16
v86_code:
	xor bx, bx
	xor di, di
	mov ax, 0882h
	push ax
	popf
	jcc_all bx, di
	movzx eax, bx
	out 0E9h, eax
	movzx eax, di
	out 0E9h, eax
	mov cx, 4
	xor ax, ax
.v1:	inc ax
	loop .v1
	call .vf
	call V86_SEG:.vfar
	pushf
	push cs
	push word .after_iret
	iret
.after_iret:
	movzx eax, ax
	out 0E9h, eax                   ; 114h
	mov eax, esp
	out 0E9h, eax                   ; V86_SP
	hlt
.vf:	add ax, 10h
	ret
.vfar:	add ax, 100h
	retf

bits 32
add10:
	add eax, 10h
	ret
add100:
	add eax, 100h
	ret
add10_16:
	add eax, 10h
	o16 ret
release8:
	ret 8
far_fn:
	mov eax, esp
	retf
far_release8:
	retf 8

align 4
patterns:	jcc_patterns
near_table:	dd add10, add100
near_ptr:	dd 0
near_ptr16:	dw 0
far_ptr:	dd 0, 0
steps:		dd 0

align 8
gdt:
	std_gdt
	gate gate_target, CODE0, ACC_CALL3, 2
gdt_end:
idt:
	dq 0
	gate step_handler, CODE0, ACC_INT0
	times 0Dh - 2 dq 0
	gate gp_handler, CODE0, ACC_INT0
	times 30h - 0Eh dq 0
	gate int30, CODE0, ACC_INT3
idt_end:
	std_tail STACK0
