; Control transfers in real mode on the test bench (loaded at 10000h, entered at 1000:0000):
; every Jcc both ways in its short and near form (and with a 32-bit displacement), LOOP and
; JCXZ with both address sizes (the 16-bit count wrapping), near CALL and RET with and without
; a release, the indirect near and far forms through registers and memory, far CALL, JMP and
; RETF with both operand sizes, IRET, an IRET that restores TF (the single-step handler
; reports every step), and the callback trap with a number no callback has (#UD). Results go
; to port E9h; the core comparison holds the recompiler to the normal core.
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
%include "guest.inc"
%include "jcc_table.inc"
	cpu 486

%macro report 1
	mov eax, %1
	out 0E9h, eax
%endmacro

start:
	testbed_real_start
	xor ax, ax
	mov es, ax
	mov word [es:1 * 4], step_handler
	mov [es:1 * 4 + 2], cs
	mov word [es:6 * 4], ud_handler
	mov [es:6 * 4 + 2], cs

; ---- Jcc: each flags pattern through the sixteen conditions
	mov si, patterns
next_pattern:
	mov ax, [si]
	add si, 2
	cmp ax, 0FFFFh
	je jcc_done
	xor bx, bx
	xor di, di
	push ax
	popf
	jcc_all bx, di
	report ebx
	report edi
	jmp next_pattern
jcc_done:
	; A 32-bit displacement in 16-bit code, both ways.
	xor ebx, ebx
	cmp ax, ax
	jz strict near dword .z32
	or bl, 1
.z32:	jnz strict near dword .nz32
	or bl, 2
.nz32:	report ebx

; ---- LOOP and JCXZ
	mov cx, 5
	xor ax, ax
.l5:	inc ax
	loop .l5
	report eax                      ; 5
	mov ecx, 30001h
	xor ax, ax
.l1:	inc ax
	loop .l1                        ; CX 1 -> 0: falls through
	report eax
	report ecx                      ; 30000h: only CX counted
	xor cx, cx
.lwrap:	loop .lwrap                 ; CX 0 wraps: 65536 passes of a block linked to itself
	report ecx
	mov ecx, 10002h
	xor eax, eax
.l32:	inc eax
	a32 loop .l32                   ; ECX counts
	report eax                      ; 10002h
	report ecx
	xor bx, bx
	mov ecx, 10000h
	jcxz .cz1
	or bl, 1
.cz1:	a32 jcxz .cz2                   ; JECXZ: ECX is not 0
	jmp short .cz3
.cz2:	or bl, 2
.cz3:	xor ecx, ecx
	a32 jcxz .cz4
	or bl, 4
.cz4:	inc cx
	jcxz .cz5
	or bl, 8
.cz5:	report ebx                      ; 0Ah

; ---- near CALL and RET
	mov ax, 1
	call add10
	report eax                      ; 11h
	push word 1111h
	push word 2222h
	call release4
	report esp                      ; FFFEh: RET 4 took the two words
	mov bx, add10
	call bx
	mov word [near_ptr], add10
	call [near_ptr]
	report eax                      ; 31h
	mov bx, 2
	call [near_table + bx]          ; add100
	report eax                      ; 131h
	call dword add10_32              ; pushes EIP, O32 RET pops it
	report eax
	report esp
	mov dword [near_ptr32], add10_32
	o32 call [near_ptr32]
	; FF /2 with a 32-bit register and operand in 16-bit code: returns through O32 RET.
	mov ebx, add10_32
	o32 call ebx
	report eax
	mov bx, .j1
	jmp bx
	report 0BADh
.j1:	mov word [near_ptr], .j2
	jmp [near_ptr]
	report 0BADh
.j2:	report esp

; ---- far transfers
	call 1000h:far_fn               ; 9A
	report eax
	call 0FFFh:far_fn + 10h         ; another CS for the same code
	report eax
	mov word [far_ptr], far_fn
	mov word [far_ptr + 2], 1000h
	call far [far_ptr]              ; FF /3
	report eax
	push word 3333h
	push word 4444h
	call 1000h:far_release4         ; RETF 4
	report esp
	call dword 1000h:far_fn32        ; 32-bit CS:EIP pushed, O32 RETF
	report eax
	report esp
	jmp 1000h:.after_jmpf           ; EA
	report 0BADh
.after_jmpf:
	mov word [far_ptr], .after_jmpf2
	jmp far [far_ptr]               ; FF /5
	report 0BADh
.after_jmpf2:
	mov dword [far_ptr32], .after_jmpf3
	mov word [far_ptr32 + 4], 1000h
	o32 jmp far [far_ptr32]         ; FF /5 with a 16:32 pointer
	report 0BADh
.after_jmpf3:
	report esp

; ---- IRET
	push word 08D7h                 ; every arithmetic flag
	push cs
	push word .after_iret
	iret
.after_iret:
	pushf
	pop ax
	report eax
	push dword 0
	push dword 1000h
	push dword .after_iretd
	iretd
.after_iretd:
	pushf
	pop ax
	report eax
	report esp

; ---- IRET that sets TF: one more instruction, then INT 1; the handler reports each step
; and clears TF in the image after the fourth.
	mov word [steps], 0
	pushf
	pop ax
	or ax, 100h
	push ax
	push cs
	push word .traced
	iret
.traced:
	inc cx
	inc cx
	nop
	nop
	nop
	nop
	report [steps]

; ---- the callback trap with an invalid number, plain and after a prefix; FF /3 and FF /5
; on a register: #UD at the first byte
	mov word [ud_skip], 4
	db 0FEh, 38h, 0FFh, 0FFh
	mov word [ud_skip], 5
	db 66h, 0FEh, 38h, 0FFh, 0FFh
	mov word [ud_skip], 2
	db 0FFh, 0D8h                   ; CALL FAR with mod 3
	db 0FFh, 0EBh                   ; JMP FAR with mod 3
	report [ud_count]               ; 4
	hlt

add10:
	add ax, 10h
	ret
add100:
	add ax, 100h
	ret
add10_32:
	add ax, 10h
	o32 ret
release4:
	ret 4
far_fn:
	mov eax, cs
	shl eax, 16
	mov ax, sp
	retf
far_release4:
	retf 4
far_fn32:
	mov eax, esp
	o32 retf

step_handler:
	push bp
	mov bp, sp
	inc word [cs:steps]
	report [bp + 2]
	cmp word [cs:steps], 4
	jb .on
	and word [bp + 6], 0FEFFh
.on:	pop bp
	iret

ud_handler:
	push bp
	mov bp, sp
	inc word [cs:ud_count]
	report [bp + 2]
	mov ax, [cs:ud_skip]
	add [bp + 2], ax
	pop bp
	iret

align 4
patterns:	jcc_patterns
near_table:	dw add10, add100
near_ptr:	dw 0
near_ptr32:	dd 0
far_ptr:	dd 0
far_ptr32:	dd 0, 0
steps:		dw 0
ud_skip:	dw 0
ud_count:	dw 0
