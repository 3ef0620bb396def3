; MOVS, LODS and STOS in 32-bit protected mode with paging on the CPU test bench (loaded at
; 10000h, entered at 1000:0000). The low 4 MB are mapped to themselves; the pages from
; 400000h are absent and the #PF handler maps each one onto a frame from 300000h when it is
; touched, so repeated string instructions fault in the middle, are resumed after the
; handler and must leave the same registers, memory and fault counts as under the normal
; core: forwards and backwards, at each width, reads and writes, 16-bit addresses, single
; elements that cross into an absent page, and counts above the slice. Reports go to port
; E0h: per case the faults, ECX, ESI and EDI.
; core-compare: run --load {bin}@10000h --entry 1000:0000
BITS 16
ORG 10000h

%include "pm.inc"

%define LIN(x) ((x) - $$ + 10000h)

PORT    equ 0E0h
PDIR    equ 200000h
PTAB    equ 201000h                ; table 0; table 1 at PTAB + 1000h
STACK0  equ 9E000h
CODE0   equ 08h
DATA0   equ 10h
TSS_SEL equ 28h

%macro report 0
	call report_case
%endmacro

start:
	pm_start_flat gdt_ptr - $$, idt_ptr - $$, CODE0, DATA0, STACK0, TSS_SEL
	mov edi, PDIR
	mov ecx, 3 * 1024
	xor eax, eax
	rep stosd
	mov dword [PDIR + 4], PTAB + 1000h + 7
	pm_identity PDIR, PTAB, 1024
	pm_paging_on PDIR

	; A source pattern at 100000h.
	mov edi, 100000h
	mov ecx, 3000h
	mov eax, 9E3779B9h
.fill:
	stosd
	rol eax, 5
	add eax, ecx
	loop .fill

	; REP STOSB into absent pages, from the middle of one.
	mov dword [faults], 0
	mov edi, 400F00h
	mov ecx, 2345h
	mov al, 77h
	rep stosb
	report
	; REP MOVSD forwards into absent pages, REP MOVSW backwards.
	mov dword [faults], 0
	mov esi, 100004h
	mov edi, 403FFCh
	mov ecx, 1801h
	rep movsd
	report
	mov dword [faults], 0
	std
	mov esi, 102FFEh
	mov edi, 40BFFEh
	mov ecx, 1C00h
	rep movsw
	cld
	report
	; REP LODSD reads absent pages.
	mov dword [faults], 0
	mov esi, 40C000h
	mov ecx, 1500h
	rep lodsd
	report
	; REP MOVSB reads absent pages and writes mapped ones.
	mov dword [faults], 0
	mov esi, 412FF0h
	mov edi, 104000h
	mov ecx, 2100h
	rep movsb
	report
	; Single elements that cross into an absent page.
	mov dword [faults], 0
	mov edi, 417FFEh
	mov eax, 0A1B2C3D4h
	stosd
	mov esi, 418FFDh
	lodsd
	mov esi, 100000h
	mov edi, 419FFFh
	movsw
	report
	; Just above the recompiler's bulk count (16): the fault comes after a few elements.
	mov dword [faults], 0
	mov esi, 100000h
	mov edi, 41AFF8h
	mov ecx, 20
	rep movsb
	mov edi, 41BFFCh
	mov ecx, 17
	std
	rep stosd
	cld
	report
	; 16-bit addresses: DI and SI wrap at 64 KB within the mapped low memory.
	mov dword [faults], 0
	mov esi, 5555FFF0h
	mov edi, 6666FFF8h
	mov ecx, 30h
	a16 rep movsb
	std
	mov edi, 00000010h
	mov ecx, 7777001Ch
	a16 rep stosw
	cld
	report
	hlt

; Faults, ECX, ESI, EDI to the port.
report_case:
	mov eax, [faults]
	out PORT, eax
	mov eax, ecx
	out PORT, eax
	mov eax, esi
	out PORT, eax
	mov eax, edi
	out PORT, eax
	ret

; Maps the absent page of CR2 onto frame 300000h + its index in the absent window.
pf_handler:
	push eax
	push ebx
	inc dword [faults]
	mov eax, cr2
	shr eax, 12
	and eax, 3FFh
	mov ebx, eax
	shl ebx, 12
	add ebx, 300000h + 7
	mov [PTAB + 1000h + eax * 4], ebx
	pop ebx
	pop eax
	add esp, 4                      ; the error code
	iretd

align 4
faults: dd 0

	pm_flat_gdt_table LIN(tss), LIN(gdt)
align 8
idt:
	times 14 dq 0
	pm_gate LIN(pf_handler), CODE0, 8Eh
idt_end:
	pm_pointer idt_ptr, idt, idt_end, LIN(idt)
align 4
tss:
	pm_tss_ring0 STACK0, DATA0
