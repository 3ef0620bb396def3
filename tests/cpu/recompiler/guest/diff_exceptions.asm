; Exceptions in protected mode with paging, results on port E9h: page faults on loads,
; stores, a read-modify-write, a REP MOVSD that runs into an absent page and an instruction
; fetch (the handler maps the page, the instruction restarts); #GP on segment loads and on
; CLI at CPL 3; #DE by zero and for 8000:0000h by FFFFh. The #GP and #DE handlers report the
; vector and error code and go on at the address the program put into `recover`.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF72A
	org 0
	cpu 486
%include "pmode.inc"

%define STACK0 0F000h
%define STACK3 0E000h
%define PDIR 200000h                ; linear (through FS, flat)
%define PTAB 201000h
%define TEST_PAGE 280h              ; pages 280h-285h are the test pages
%define TEST_LINEAR (TEST_PAGE * 1000h)
%define PTE(page) (PTAB + (page) * 4)

bits 16
start:
	enter_pm_task main, STACK0
	mov ax, FLAT0
	mov fs, ax
	; Paging: the first 4 MB map to themselves; the test pages start absent (280h, 283h,
	; 284h) or read-only (281h, 285h); CR0.WP makes supervisor writes fault.
	mov edi, PDIR
	mov ecx, 2048
	xor eax, eax
.clear:
	mov [fs:edi], eax
	add edi, 4
	loop .clear
	mov dword [fs:PDIR], PTAB + 7
	mov edi, PTAB
	mov eax, 7                      ; present, writable, user
	mov ecx, 1024
.map:
	mov [fs:edi], eax
	add edi, 4
	add eax, 1000h
	loop .map
	; Code for the fetch fault, written while its page is still present.
	mov dword [fs:TEST_LINEAR + 4000h], 000077B8h ; MOV EAX, 77h; RET
	mov word [fs:TEST_LINEAR + 4004h], 0C300h
	and dword [fs:PTE(TEST_PAGE)], ~1
	and dword [fs:PTE(TEST_PAGE + 1)], ~2
	and dword [fs:PTE(TEST_PAGE + 3)], ~1
	and dword [fs:PTE(TEST_PAGE + 4)], ~1
	and dword [fs:PTE(TEST_PAGE + 5)], ~2
	mov eax, PDIR
	mov cr3, eax
	mov eax, cr0
	or eax, 80010000h               ; PG, WP
	mov cr0, eax
	jmp .paged
.paged:
	; A load from an absent page.
	mov eax, [fs:TEST_LINEAR + 10h]
	put eax                         ; 0
	; A store to a read-only page.
	mov dword [fs:TEST_LINEAR + 1000h + 20h], 12345678h
	put [fs:TEST_LINEAR + 1000h + 20h]
	; A read-modify-write of a read-only page.
	mov dword [fs:TEST_LINEAR + 5000h], 0 ; faults too: WP
	mov eax, 5
	add [fs:TEST_LINEAR + 5000h], eax
	put [fs:TEST_LINEAR + 5000h]    ; 5
	; REP MOVSD from page 282h into 283h: it stops at the absent page, the handler maps it,
	; the copy resumes.
	push es
	push ds
	mov ax, FLAT0
	mov es, ax
	mov ds, ax
	mov edi, TEST_LINEAR + 2000h
	mov ecx, 400h
	mov eax, 0A5A50000h
.fill:
	mov [edi], eax
	inc eax
	add edi, 4
	loop .fill
	cld
	mov esi, TEST_LINEAR + 2000h + 0FF0h
	mov edi, TEST_LINEAR + 3000h - 8
	mov ecx, 4
	rep movsd
	pop ds
	pop es
	put ecx                         ; 0
	put esi
	put edi
	put [fs:TEST_LINEAR + 3000h - 8]
	put [fs:TEST_LINEAR + 3000h + 4]
	; An instruction fetch from an absent page.
	call TEST_LINEAR + 4000h - IMAGE_BASE
	put eax                         ; 77h

	; #GP on segment loads: beyond the GDT, a system segment into ES, RPL 3 data into SS
	; at CPL 0, a null selector into SS.
	mov dword [recover], .gp1
	mov ax, 0FFF8h
	mov ds, ax
.gp1:
	mov dword [recover], .gp2
	mov ax, TSS_A
	mov es, ax
.gp2:
	mov dword [recover], .gp3
	mov ax, DATA3
	mov ss, ax
.gp3:
	mov dword [recover], .gp4
	xor ax, ax
	mov ss, ax
.gp4:
	mov dword [recover], .gp5
	push dword 0FFF8h
	pop gs
.gp5:
	mov ax, DATA0
	mov ds, ax
	mov es, ax
	mov gs, ax

	; #DE: by zero, then 80000000h by FFFFh as a signed division (the quotient does not fit),
	; while the unsigned one fits.
	mov dword [recover], .de1
	xor ecx, ecx
	mov eax, 1
	div ecx
.de1:
	mov dx, 8000h
	xor ax, ax
	mov cx, 0FFFFh
	div cx
	put eax                         ; 8000h
	put edx                         ; 8000h
	mov dword [recover], .de2
	mov dx, 8000h
	xor ax, ax
	idiv cx
.de2:
	put eax                         ; unchanged: 0
	mov dword [recover], .de3
	mov ax, 8000h
	mov cl, 0FFh
	idiv cl
.de3:
	; CLI at CPL 3 with IOPL 0: #GP(0); the handler goes on at ring 0.
	mov dword [recover], 0
	iretd_to_ring3 ring3, STACK3, 2
ring3:
	mov eax, 3
	cli
	put 0BADh
	hlt

; The page-fault handler: reports the error code and CR2, makes the page present and
; writable, and returns to the faulting instruction.
pf_handler:
	push eax
	push ebx
	put 0Eh
	put [esp + 8]
	mov eax, cr2
	out 0E9h, eax
	shr eax, 12
	or dword [fs:PTAB + eax * 4], 3
	mov eax, cr3
	mov cr3, eax
	pop ebx
	pop eax
	add esp, 4
	iretd

; #DE and #GP: the vector and error code, then on at `recover` (0: the end, after the
; fault at CPL 3).
de_handler:
	push dword 0
	push dword 0
	jmp fault_common
gp_handler:
	push dword 13
fault_common:
	push eax
	mov eax, [esp + 4]
	out 0E9h, eax
	mov eax, [esp + 8]
	out 0E9h, eax
	mov eax, [cs:recover]
	test eax, eax
	jz .end
	mov [esp + 12], eax
	pop eax
	add esp, 8
	iretd
.end:
	mov ax, DATA0
	mov ds, ax
	put [esp + 16]                  ; CS of ring 3
	put [esp + 12]                  ; EIP of the CLI
	hlt

recover:
	dd 0

bits 32
	std_gdt_table
idt:
	gate de_handler, CODE0, ACC_INT0
	times 12 dq 0
	gate gp_handler, CODE0, ACC_INT0
	gate pf_handler, CODE0, ACC_INT0
idt_end:
	std_tail STACK0
