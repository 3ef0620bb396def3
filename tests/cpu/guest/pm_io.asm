; The I/O permission bitmap. At CPL 3 with IOPL 0 and the bit of port 61h set: IN AL,61h gives
; #GP(0) with EIP on the IN and no access in the port log; IN AL,60h is allowed; IN AX,60h is
; refused (it covers port 61h). In V86 mode at IOPL 3 the bitmap still decides; a bitmap
; offset beyond the TSS limit refuses; a refused REP OUTSB leaves CX as it was.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define STACK3 0E000h
%define V86_SEG 1000h

bits 16
start:
	enter_pm_task main, 0D000h
	or byte [tss_a + 68h + 61h / 8], 1 << (61h & 7)
	iretd_to_ring3 ring3, STACK3, 2
ring3:
	mov ax, DATA3                   ; the IRET nulled the DPL-0 data selectors
	mov ds, ax
	mov byte [skip], 2
	mov dword [expect], t1
t1:	in al, 61h                      ; refused
	mov al, 0
t2:	in al, 60h                      ; allowed: the bench logs the IN
	movzx eax, al
	out 0E9h, eax                   ; FFh
	mov byte [skip], 3
	mov dword [expect], t3
t3:	in ax, 60h                      ; refused
	int 40h                         ; to V86 at IOPL 3

; The #GP handler: the error code, EIP against the expected one and CX; then past the
; instruction. With [done] set it ends the run.
gp_handler:
	push ds
	mov ax, DATA0
	mov ds, ax
	cmp byte [done], 1
	je .end
	put [esp + 4]                   ; 0
	mov eax, [esp + 8]
	sub eax, [expect]
	out 0E9h, eax                   ; 0: EIP on the refused instruction
	movzx eax, cx
	out 0E9h, eax                   ; CX
	movzx eax, byte [skip]
	add [esp + 8], eax
	pop ds
	add esp, 4
	iretd
.end:
	hlt

to_v86:                             ; INT 40h from ring 3: V86 mode at IOPL 3
	push dword 0                    ; GS
	push dword 0                    ; FS
	push dword V86_SEG              ; DS
	push dword V86_SEG              ; ES
	push dword V86_SEG              ; SS
	push dword 0C000h               ; ESP
	push dword 23002h               ; EFLAGS: VM, IOPL 3
	push dword V86_SEG              ; CS
	push dword v86_code
	iretd

bits 16
v86_code:
	mov byte [skip], 2
	mov dword [expect], t4
t4:	in al, 61h                      ; still refused by the bitmap
t5:	in al, 60h                      ; allowed
	mov word [tss_a + 66h], 0FFFFh  ; the bitmap offset beyond the TSS limit
	mov dword [expect], t6
t6:	in al, 60h                      ; refused
	mov word [tss_a + 66h], 68h
	mov dword [expect], t7
	mov cx, 5
	mov dx, 61h
	xor si, si
t7:	rep outsb                       ; refused before the first byte: CX 5
	movzx eax, cx
	out 0E9h, eax                   ; 5
	mov byte [done], 1
	hlt                             ; the end, through the handler

bits 32
skip: db 0
done: db 0
align 4
expect: dd 0

	std_gdt_table
idt:
	times 13 dq 0
	gate gp_handler, CODE0, ACC_INT0
	times 40h - 14 dq 0
	gate to_v86, CODE0, ACC_INT3
idt_end:
	std_tail STACK0
