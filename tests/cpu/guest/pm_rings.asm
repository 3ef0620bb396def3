; Ring 3 by IRETD; INT through a 386 interrupt gate and a trap gate to DPL-0 code takes the
; TSS ring-0 stack with a 20-byte frame (24 with an error code), IF clear only through the
; interrupt gate; INT n through a DPL-0 gate gives #GP(n * 8 + 2); IRET at CPL 3 with IOPL 0
; keeps IF and IOPL. Port E9h is open to ring 3 through the TSS bitmap.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define STACK3 0E000h

bits 16
start:
	enter_pm_task main, 0D000h
	iretd_to_ring3 ring3, STACK3, 202h   ; IF set, IOPL 0
ring3:
	mov eax, cs
	out 0E9h, eax                   ; 1Bh
	int 30h                         ; interrupt gate
	int 31h                         ; trap gate
after_gp:
	int 32h                         ; DPL-0 gate: #GP(192h)
	put esp                         ; E000h: every frame was on the ring-0 stack
	; IRET at CPL 3 may not change IF or IOPL.
	pushfd
	pop eax
	or eax, 3000h
	and eax, ~200h
	push eax
	push cs
	push dword .same_level
	iretd
.same_level:
	pushfd
	pop eax
	and eax, 3200h
	out 0E9h, eax                   ; 200h
	int 33h                         ; ends the run

; Each handler reports the size of its frame, the CS and SS it saved and IF.
report_frame:                       ; EBX: 4 when an error code lies below the frame
	mov eax, STACK0 - 4             ; the handler's return address is on the stack too
	sub eax, esp
	out 0E9h, eax                   ; 20 or 24 (14h, 18h)
	mov eax, [esp + 4 + 4 + ebx]
	out 0E9h, eax                   ; saved CS: 1Bh
	mov eax, [esp + 4 + 16 + ebx]
	out 0E9h, eax                   ; saved SS: 23h
	mov eax, [esp + 4 + 12 + ebx]
	sub eax, STACK3
	out 0E9h, eax                   ; saved ESP - E000h: 0
	pushfd
	pop eax
	and eax, 200h
	out 0E9h, eax                   ; IF
	ret

int30:
	xor ebx, ebx
	call report_frame               ; 14h 1B 23 0 0
	iretd
int31:
	xor ebx, ebx
	call report_frame               ; 14h 1B 23 0 200
	iretd
gp_handler:
	put [esp]                       ; error code 192h
	mov eax, [esp + 4]
	sub eax, after_gp
	out 0E9h, eax                   ; 0: EIP on the INT
	mov ebx, 4
	call report_frame               ; 18h 1B 23 0 0
	add dword [esp + 4], 2          ; past the INT
	add esp, 4
	iretd
int33:
	hlt

	std_gdt_table
idt:
	times 13 dq 0
	gate gp_handler, CODE0, ACC_INT0
	times 30h - 14 dq 0
	gate int30, CODE0, ACC_INT3
	gate int31, CODE0, ACC_TRAP3
	gate int33, CODE0, ACC_INT0     ; 32h: DPL 0
	gate int33, CODE0, ACC_INT3
idt_end:
	std_tail STACK0
