; Shifts, rotates, double shifts, multiplication and division in 32-bit protected mode (and
; the 66h forms for 16-bit operands): every case reports its defined flags and results on
; port E9h; divide errors reach the #DE gate with the registers unchanged and EIP on the
; instruction. With PAGING defined (shift_paging.asm) paging is on and the data lie on two
; linear pages mapped to frames apart, the dwords across their border; a third page is
; read-only with CR0.WP set, and shifts of it by CL = 0 and 32 must neither fault (no #PF
; gate: a fault shuts the machine down) nor set the accessed or dirty bits of its entry.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF72A
	org 0
	cpu 486
%include "pmode.inc"
%define PORT 0E9h
%ifdef PAGING
%define PDIR 200000h
%define PTAB 201000h
; Linear 400FFCh (offset 3F0FFCh in the segments of base 10000h), frames 300000h and 305000h.
%define DATA_LINEAR 400FFCh
%define MEMBASE (DATA_LINEAR - IMAGE_BASE)
%define RO_LINEAR 402000h
%define RO_PTE (PTAB + 1008h)
%else
%define MEMBASE data
%endif

bits 16
start:
	enter_pm main, 0F000h
main:
%ifdef PAGING
	mov ax, FLAT0
	mov es, ax
	mov edi, PDIR
	mov ecx, 3 * 1024
	xor eax, eax
	cld
	rep stosd
	pm_identity PDIR, PTAB, 1024
	mov dword [es:PDIR + 4], PTAB + 1000h + 7
	mov dword [es:PTAB + 1000h], 300000h + 7
	mov dword [es:PTAB + 1004h], 305000h + 7
	mov dword [es:RO_PTE], 306000h + 1
	pm_paging_on PDIR
	mov eax, cr0
	or eax, 10000h
	mov cr0, eax
	mov ax, DATA0
	mov es, ax
%endif
	call run_cases
%ifdef PAGING
	xor ecx, ecx
	call read_only_shifts
	mov ecx, 32
	call read_only_shifts
%endif
	hlt

%ifdef PAGING
; Shifts of the read-only page by CL (masked to 0): the flags as set, then the page's entry.
read_only_shifts:
	mov ebx, 12345678h
	push dword 8D7h
	popfd
	shl dword [RO_LINEAR - IMAGE_BASE], cl
	rol byte [RO_LINEAR - IMAGE_BASE + 5], cl
	shld [RO_LINEAR - IMAGE_BASE + 8], ebx, cl
	shrd [RO_LINEAR - IMAGE_BASE + 12], bx, cl
	pushfd
	pop eax
	out PORT, eax
	push es
	mov ax, FLAT0
	mov es, ax
	mov eax, [es:RO_PTE]
	out PORT, eax
	pop es
	ret
%endif

; Reports "DE" and the stacked EIP, then resumes at [resume].
de_handler:
	mov [saved_eax], eax
	mov eax, 0DEh
	out PORT, eax
	mov eax, [esp]
	out PORT, eax
	mov eax, [resume]
	test eax, eax
	jnz .resume
	hlt
.resume:
	mov [esp], eax
	mov eax, [saved_eax]
	iretd

%include "shift_body.inc"

align 16
data: times 16 db 0

	std_gdt_table
idt:
	gate de_handler, CODE0, ACC_INT0
idt_end:
	std_tail
