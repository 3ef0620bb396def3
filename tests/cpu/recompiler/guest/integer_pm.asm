; The integer instructions in 32-bit protected mode on the CPU test bench (loaded at
; 10000h, entered at 1000:0000 in real mode; segments based at the image): one hash per
; operand pair on port E9h. Then at CPL 3 with IOPL 0, CLI and STI raise #GP (the handler
; skips them) and POPF leaves IF alone. Assembled with PAGING defined, the same runs with
; paging on (identity-mapped), and then memory operands fault on absent and read-only
; pages: the #PF handler maps the page and the instruction runs again, exactly once.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 20000000
	org 0
	cpu 486
%include "pmode.inc"

PDIR    equ 200000h
PTAB    equ 201000h
ABSENT  equ 300000h      ; pages that start absent
RDONLY  equ 310000h      ; pages that start read-only (CR0.WP makes them so at CPL 0)

bits 16
start:
	enter_pm_task pm32, 0F000h
bits 32
%ifdef PAGING
	mov ax, FLAT0
	mov es, ax
	mov edi, PDIR
	mov ecx, 2 * 1024
	xor eax, eax
	rep stosd
	pm_identity PDIR, PTAB, 1024
	pm_paging_on PDIR
%endif
	call integer_body
%ifdef PAGING
	call page_faults
%endif

	; CPL 3, IOPL 0: CLI and STI are refused, POPF keeps IF.
	mov dword [gp_count], 0
	iretd_to_ring3 ring3, 0D000h, 202h
ring3:
	mov ax, DATA3
	mov ds, ax
	mov eax, 5
	add eax, 7
	cli                      ; #GP: the handler skips it
	add eax, 1
	sti                      ; #GP
	adc eax, 0
	pushfd
	mov ebp, esp
	and dword [ebp], 0FFFFFDFFh
	popfd                    ; IF stays set
	pushfd
	mov ebx, [esp]
	lea esp, [esp + 4]
	call report
	mov eax, ebx
	call report
	mov eax, [gp_count]
	call report
	mov eax, [gp_eip]
	call report
	int 30h

finish:
	hlt

gp_handler:
	inc dword [gp_count]
	push eax
	mov eax, [esp + 8]       ; EIP of the refused instruction
	sub eax, ring3
	mov [gp_eip], eax
	pop eax
	add dword [esp + 4], 1   ; past the one-byte instruction
	lea esp, [esp + 4]       ; the error code
	iretd

report:
	out 0E9h, eax
	ret

%ifdef PAGING
; Each case: the page absent or read-only, then a memory form on it; the handler makes
; the page present and writable. Reported: the result, the faults, the last error code and
; CR2 (as an offset in the page), and a register the instruction exchanges or reads.
page_faults:
	mov ax, FLAT0
	mov fs, ax
	mov eax, cr0
	or eax, CR0_WP_BIT
	mov cr0, eax
	mov dword [pf_count], 0
	; absent pages (their frames hold what the identity map left there)
	mov dword [fs:ABSENT + 10h], 11111111h
	mov dword [fs:ABSENT + 1000h + 20h], 22222222h
	mov dword [fs:ABSENT + 2000h + 30h], 33333333h
	mov dword [fs:ABSENT + 3000h + 40h], 44444444h
	; read-only pages
	mov dword [fs:RDONLY + 10h], 55555555h
	mov dword [fs:RDONLY + 1000h + 0FFEh], 66666666h    ; crosses into the next page
	mov dword [fs:RDONLY + 3000h + 30h], 77777777h
	mov dword [fs:RDONLY + 4000h + 40h], 88888888h
	mov edi, PTAB + (ABSENT >> 12) * 4
	xor eax, eax
	mov ecx, 4
	rep stosd
	mov edi, PTAB + (RDONLY >> 12) * 4
	mov eax, RDONLY + 5
	mov ecx, 5
.ro:
	stosd
	add eax, 1000h
	loop .ro
	mov eax, cr3
	mov cr3, eax

	mov eax, 01020304h
	add [fs:ABSENT + 10h], eax          ; read faults
	call pf_report
	mov ebx, 0AAAAh
	xchg [fs:ABSENT + 1000h + 20h], ebx ; read faults, then the exchange
	mov eax, ebx
	call report
	call pf_report
	mov al, 7
	mov [fs:ABSENT + 2000h + 30h], al   ; write faults
	call pf_report
	mov eax, [fs:ABSENT + 3000h + 40h]  ; read faults
	call report
	call pf_report
	mov ebx, 10h
	sub [fs:RDONLY + 10h], ebx          ; the read goes through, the write faults
	call pf_report
	inc dword [fs:RDONLY + 1000h + 0FFEh]   ; the write's second page faults too
	call pf_report
	mov ecx, 0BBBBBBBBh
	xchg cx, [fs:RDONLY + 3000h + 30h]  ; CX changes only once the write went through
	mov eax, ecx
	call report
	call pf_report
	mov dword [fs:RDONLY + 4000h + 40h], 9999h ; an immediate write faults
	call pf_report
	mov eax, cr0
	and eax, ~CR0_WP_BIT
	mov cr0, eax
	ret

; The last case's memory dword at CR2 (as left), the faults so far, the last error code and
; CR2's page offset.
pf_report:
	mov eax, [pf_cr2]
	and eax, 0FFFFFFFCh
	mov eax, [fs:eax]
	call report
	mov eax, [pf_count]
	call report
	mov eax, [pf_error]
	call report
	mov eax, [pf_cr2]
	and eax, 0FFFh
	call report
	ret

pf_handler:
	push eax
	push ebx
	mov eax, cr2
	mov [pf_cr2], eax
	inc dword [pf_count]
	mov ebx, [esp + 8]
	mov [pf_error], ebx
	shr eax, 12
	mov ebx, eax
	shl ebx, 12
	or ebx, 7
	mov [es:PTAB + eax * 4], ebx
	mov eax, cr3
	mov cr3, eax
	pop ebx
	pop eax
	lea esp, [esp + 4]
	iretd

pf_count: dd 0
pf_error: dd 0
pf_cr2: dd 0
%endif

CR0_WP_BIT equ 10000h
gp_count: dd 0
gp_eip: dd 0

%include "integer_body.inc"

	std_gdt_table
idt:
	times 13 dq 0
	gate gp_handler, CODE0, ACC_INT0      ; 13: #GP
%ifdef PAGING
	gate pf_handler, CODE0, ACC_INT0      ; 14: #PF
%else
	dq 0
%endif
	times 30h - 15 dq 0
	gate finish, CODE0, ACC_INT3          ; 30h: the way back to ring 0
idt_end:
	std_tail 0E000h
