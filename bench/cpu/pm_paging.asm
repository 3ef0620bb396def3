; Protected mode with paging for the core figures. Loaded at 10000h and entered at 1000:0000
; in real mode; the dword at 0500h picks the workload and ends at HLT:
;   1: page faults served: 200 rounds of 256 absent pages touched once each, the #PF
;      handler mapping each page (51200 faults);
;   2: ring 3 -> 0 -> 3 round trips: 200000 times INT 30h from CPL 3 to a ring-0 IRETD;
;   3: a loop over 16 identity-mapped pages with paging on: loads, ALU and stores, 20000 times.
BITS 16
ORG 10000h

%include "pm.inc"

%define LIN(x) ((x) - $$ + 10000h)
WORKLOAD    equ 0500h
PDIR        equ 200000h
PTAB        equ 201000h          ; table 0 (identity), table 1 (demand-mapped)
FRAMES      equ 300000h          ; frames of the demand-mapped pages
STACK0      equ 9E000h
STACK3      equ 9D000h
CODE0       equ 08h
DATA0       equ 10h
CODE3       equ 18h | 3
DATA3       equ 20h | 3
TSS_SEL     equ 28h
PAGES       equ 256
ROUNDS      equ 200
TRIPS       equ 200000

start:
	pm_start_flat gdt_ptr - $$, idt_ptr - $$, CODE0, DATA0, STACK0, TSS_SEL
	mov edi, PDIR                 ; directory and both tables cleared
	mov ecx, 3 * 1024
	xor eax, eax
	cld
	rep stosd
	mov dword [PDIR + 4], PTAB + 1000h + 7
	pm_identity PDIR, PTAB, 1024
	pm_paging_on PDIR
	cmp dword [WORKLOAD], 2
	je ring_trips
	cmp dword [WORKLOAD], 3
	je paged_loop

; --- 1. Page faults ---
	mov edx, ROUNDS
.round:
	mov edi, PTAB + 1000h         ; every page of table 1 absent again
	mov ecx, PAGES
	xor eax, eax
	rep stosd
	mov eax, cr3
	mov cr3, eax
	mov edi, 400000h
	mov ecx, PAGES
.touch:
	mov [edi], ecx
	add edi, 1000h
	loop .touch
	dec edx
	jnz .round
	hlt

pf_handler:                       ; maps CR2's page of table 1 onto its frame
	push eax
	push ebx
	mov eax, cr2
	shr eax, 12
	and eax, 3FFh
	mov ebx, eax
	shl ebx, 12
	add ebx, FRAMES + 7
	mov [PTAB + 1000h + eax * 4], ebx
	pop ebx
	pop eax
	add esp, 4                    ; the error code
	iretd

; --- 3. A loop with paging on ---
paged_loop:
	mov edx, 20000
.pass:
	mov esi, 100000h
	mov ecx, 16
.page:
	mov eax, [esi]
	add eax, ecx
	xor eax, edx
	mov [esi + 4], eax
	add esi, 1000h
	loop .page
	dec edx
	jnz .pass
	hlt

; --- 2. Ring round trips ---
ring_trips:
	push DATA3
	push STACK3
	push 2                        ; EFLAGS
	push CODE3
	push ring3
	iretd
ring3:
	mov ecx, TRIPS
.trip:
	int 30h
	dec ecx
	jnz .trip
	int 31h

int30:
	iretd
int31:                            ; the end, at CPL 0
	hlt

	pm_flat_gdt_table LIN(tss), LIN(gdt) ; CODE0, DATA0, CODE3, DATA3, TSS_SEL

	pm_pf_int30_idt LIN(pf_handler), LIN(int30), CODE0
	pm_gate LIN(int31), CODE0, 0EEh ; 31h: from ring 3
idt_end:

	pm_pointer idt_ptr, idt, idt_end, LIN(idt)

align 4
tss:
	pm_tss_ring0 STACK0, DATA0
