; Hardware task switches, with the access bytes of the four TSS descriptors (A, B, C, D from
; the low byte up) reported after each step: a JMP to a TSS; after LTR a CALL through a task
; gate and the IRET back; a TSS with LDT 0 keeps the LDT; an exception through a task gate
; pushes its error code as a dword; a task with VM in its EFLAGS starts in V86 mode.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

%define TSS_C    50h                ; the V86 task
%define TSS_D    58h                ; the #GP task
%define GATE_A   60h                ; task gate to TSS A
%define LDT_SEL  68h
%define STACK_A  0F000h
%define STACK_B  0E000h
%define STACK_C0 0D000h
%define STACK_D  0C000h
%define V86_SEG  1000h
%define V86_SP   0B000h

bits 16
start:
	enter_pm task_a, STACK_A

task_a:
	mov ax, TSS_A
	ltr ax
	call dump_types                 ; 8989898Bh: A busy
	jmp TSS_B:0
a_called:                           ; resumed by B's CALL through the task gate
	call dump_types                 ; 89898B8Bh: A and B busy
	put [tss_a]                     ; 30h: the back link
	pushfd
	pop eax
	and eax, 4000h
	out 0E9h, eax                   ; 4000h: NT
	sldt ax
	movzx eax, ax
	out 0E9h, eax                   ; 68h: B's LDT kept
	iretd                           ; back to B

task_b:
	call dump_types                 ; 89898B89h: A available, B busy
	put [tss_b]                     ; 0: a JMP writes no back link
	pushfd
	pop eax
	and eax, 4000h
	out 0E9h, eax                   ; 4000h: NT as stored in B's TSS
	pushfd
	and dword [esp], ~4000h
	popfd
	mov ax, LDT_SEL
	lldt ax
	call GATE_A:0
	call dump_types                 ; 89898B89h: A available again
	mov eax, [tss_a + 24h]
	and eax, 4000h
	out 0E9h, eax                   ; 0: NT cleared in A's saved EFLAGS
	mov ax, 800h                    ; beyond the GDT
	mov ds, ax                      ; #GP(800h) through the task gate to D, which puts DATA0 in
	put 0B0Bh                       ;   B's saved EAX, so the load succeeds on the way back
	call dump_types                 ; 89898B89h: D available again
	mov eax, [gp_int_gate]          ; #GP through an interrupt gate from now on
	mov [idt + 13 * 8], eax
	mov eax, [gp_int_gate + 4]
	mov [idt + 13 * 8 + 4], eax
	jmp TSS_C:0

task_d:
	mov eax, STACK_D
	sub eax, esp
	out 0E9h, eax                   ; 4: the error code as a dword
	pop eax
	out 0E9h, eax                   ; 800h
	call dump_types                 ; 8B898B89h: B and D busy
	put [tss_d]                     ; 30h: back link B
	mov dword [tss_b + 28h], DATA0  ; B's EAX
	iretd

gp_handler:                         ; from the V86 task, on TSS C's ring-0 stack
	mov eax, STACK_C0
	sub eax, esp
	out 0E9h, eax                   ; 28h: the V86 frame with an error code
	mov eax, [esp + 12]
	and eax, 7F000h
	out 0E9h, eax                   ; 20000h: VM
	put [esp + 8]                   ; 1000h: CS
	mov ax, DATA0
	mov ds, ax
	call dump_types                 ; 898B8989h: B available (a JMP left it), C busy
	hlt

; EAX = the access bytes of TSS A, B, C and D.
dump_types:
	mov al, [gdt + TSS_D + 5]
	shl eax, 8
	mov al, [gdt + TSS_C + 5]
	shl eax, 8
	mov al, [gdt + TSS_B + 5]
	shl eax, 8
	mov al, [gdt + TSS_A + 5]
	out 0E9h, eax
	cmp eax, eax                    ; defined flags (SHL leaves AF open) for the next TSS save
	ret

bits 16
v86_task:
	mov eax, cs
	out 0E9h, eax                   ; 1000h
	mov eax, ss
	out 0E9h, eax                   ; 1000h
	hlt                             ; CPL 3: #GP

bits 32
align 8
gdt:
	std_gdt
	desc LINEAR(tss_c), tss_c_end - tss_c - 1, ACC_TSS, 0
	desc LINEAR(tss_d), tss_d_end - tss_d - 1, ACC_TSS, 0
	gate $$, TSS_A, ACC_TASK0       ; offset 0
	desc LINEAR(ldt), ldt_end - ldt - 1, ACC_LDT, 0
gdt_end:
ldt:
	desc IMAGE_BASE, 0FFFFFh, ACC_DATA0, 0C0h
ldt_end:
idt:
	times 13 dq 0
	gate $$, TSS_D, ACC_TASK0       ; offset 0
idt_end:
gp_int_gate:
	gate gp_handler, CODE0, ACC_INT0
	table_pointers
tss_a:
	tss32 0, 0, 2, 0, CODE0, DATA0
tss_a_end:
tss_b:
	tss32 0, task_b, 4002h, STACK_B, CODE0, DATA0
tss_b_end:
tss_c:
	tss32 STACK_C0, v86_task, 20002h, V86_SP, V86_SEG, V86_SEG
tss_c_end:
tss_d:
	tss32 0, task_d, 2, STACK_D, CODE0, DATA0
tss_d_end:
