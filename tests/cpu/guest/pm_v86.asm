; A V86 monitor: IRETD from ring 0 enters V86 with every base = selector * 16 and a 16-bit
; stack; INT 21h at IOPL 0 gives #GP(0) with GS, FS, DS, ES, SS, ESP, EFLAGS, CS, EIP and the
; error code on the ring-0 stack; INT3 passes the IOPL test; HLT gives #GP(0); POPF at IOPL 3
; keeps IOPL; a 16-bit IRET keeps AC; the monitor goes back to V86 with IRETD each time.
; Port E9h is open to V86 through the TSS bitmap.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define V86_SEG 1000h               ; the image seen from V86 mode
%define V86_DS 1100h                ; a data segment 1000h bytes above the image
%define V86_SP 0E000h

bits 16
start:
	enter_pm_task main, 0D000h
	push dword 0                    ; GS
	push dword 0                    ; FS
	push dword V86_DS               ; DS
	push dword 0                    ; ES
	push dword V86_SEG              ; SS
	push dword V86_SP               ; ESP
	push dword 20002h               ; EFLAGS: VM, IOPL 0
	push dword V86_SEG              ; CS
	push dword v86_code
	iretd

; The #GP monitor. With BL = 0 it reports the whole frame; then it emulates what faulted
; (INT n: a report of n, and with AH = 1 IOPL 3 from now on; HLT: the end when BL = 1).
gp_handler:
	cmp bl, 0
	jne .emulate
	mov eax, STACK0
	sub eax, esp
	out 0E9h, eax                   ; 28h: ten dwords
	put [esp]                       ; error code: 0
	mov eax, [esp + 4]
	sub eax, int21_here - 2
	out 0E9h, eax                   ; 0: EIP on the INT 21h
	put [esp + 8]                   ; CS 1000h
	mov eax, [esp + 12]
	and eax, 7F000h
	out 0E9h, eax                   ; EFLAGS: 20000h, VM at IOPL 0
	put [esp + 16]                  ; ESP E000h
	put [esp + 20]                  ; SS 1000h
	put [esp + 24]                  ; ES 1000h
	put [esp + 28]                  ; DS 1100h
	put [esp + 32]                  ; FS 0
	put [esp + 36]                  ; GS 0
	mov bl, 2
.emulate:
	push ds
	push eax
	mov ax, FLAT0
	mov ds, ax
	movzx esi, word [esp + 8 + 8]   ; CS
	shl esi, 4
	add esi, [esp + 8 + 4]          ; + EIP: the faulting instruction
	pop eax
	mov cl, [esi]
	pop ds
	cmp cl, 0CDh
	je .int
	cmp cl, 0F4h
	je .hlt
	put 0BADh
	hlt
.int:
	cmp ah, 1
	jne .reflected
	or dword [esp + 12], 3000h      ; IOPL 3 for V86 from now on
.reflected:
	add dword [esp + 4], 2
	put 0CDh
	jmp .back
.hlt:
	inc dword [esp + 4]
	put 0F4h
	cmp bl, 1
	jne .back
	hlt                             ; the end
.back:
	add esp, 4
	iretd

int3_handler:                       ; through a DPL-3 gate from V86
	put 3
	mov eax, esp
	sub eax, STACK0 - 36
	out 0E9h, eax                   ; 0: nine dwords, no error code
	put ds                          ; 0: cleared on the way in
	iretd

int21_handler:                      ; INT 21h at IOPL 3 reaches its gate directly
	put 21h
	mov eax, [esp + 8]
	and eax, 7F000h
	out 0E9h, eax                   ; the saved EFLAGS: 63000h, AC VM IOPL 3
	iretd

bits 16
v86_code:
	mov eax, cs
	out 0E9h, eax                   ; 1000h
	mov eax, ss
	out 0E9h, eax                   ; 1000h
	mov word [0], 1234h             ; DS base 11000h
	mov ax, V86_SEG
	mov es, ax
	mov eax, [es:1000h]             ; the same word: DS base = 1100h * 16
	and eax, 0FFFFh
	out 0E9h, eax                   ; 1234h
	mov eax, esp
	out 0E9h, eax                   ; E000h: a 16-bit stack
	mov ah, 0
	mov bl, 0
	int 21h                         ; #GP(0) at IOPL 0
int21_here:
	int3                            ; passes the IOPL test
	hlt                             ; #GP(0)
	mov ah, 1
	int 21h                         ; the monitor sets IOPL 3
	; POPF at IOPL 3: IOPL stays.
	pushf
	pop ax
	and ax, 0CFFFh
	push ax
	popf
	pushf
	pop ax
	and eax, 3000h
	out 0E9h, eax                   ; 3000h
	; AC set by POPFD, then a 16-bit IRET: AC stays.
	pushfd
	pop eax
	or eax, 40000h
	push eax
	popfd
	pushf
	push cs
	push word .after_iret
	iret
.after_iret:
	pushfd
	pop eax
	and eax, 40000h
	out 0E9h, eax                   ; 40000h
	int 21h                         ; at IOPL 3: through the gate
	put 5                           ; back in V86 after the monitor's IRETD
	mov bl, 1
	hlt                             ; the end

bits 32
	std_gdt_table
idt:
	times 3 dq 0
	gate int3_handler, CODE0, ACC_INT3
	times 13 - 4 dq 0
	gate gp_handler, CODE0, ACC_INT0
	times 21h - 14 dq 0
	gate int21_handler, CODE0, ACC_INT3
idt_end:
	std_tail STACK0
