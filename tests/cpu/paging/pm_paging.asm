; Protected mode with paging on the CPU test bench. Loaded at 10000h and entered at
; 1000:0000 in real mode; reports on port E0h (one dword per OUT) and ends at HLT.
;   1. REP MOVSD copies 64 KB while the #PF handler maps each destination page on demand,
;      then the same with the source pages absent, then a page-crossing dword store.
;   2. At CPL 3, a table of directory/table entry U/W bits x read/write: the handler records
;      the error code and CR2 and grants the access; A and D are reported after each case.
;   3. Copy-on-write: the handler gives the written page a new frame.
;   4. At CPL 0, CR0.WP: a table of supervisor reads and writes to read-only pages with WP
;      clear and set (one case sets WP without reloading CR3 after a write went through),
;      then copy-on-write of a supervisor write.
;   5. The GDT, IDT, TSS and ring-0 stack moved to supervisor pages: at CPL 3 a segment load,
;      a #PF on a demand page and an INT still work (the processor's own table accesses
;      are supervisor accesses).
; Report lines, in order: per copy the faults, ECX, ESI, EDI and the differing dwords; for
; the crossing store the faults and the dword read back; per CPL 3 case the error code
; (FFh: no fault), CR2 and the table entry's A/D bits; for copy-on-write the error code,
; the old frame's dword, the new frame's dword and the new table entry; per CPL 0 case the
; faults, the error code, CR2 and the dword the write left in the frame; then copy-on-write
; again at CPL 0; for the supervisor tables the faults, the error code and the new entry.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF7EF
BITS 16
ORG 10000h

%include "pm.inc"

%define LIN(x) ((x) - $$ + 10000h)
PORT        equ 0E0h
PDIR        equ 200000h          ; page directory
PTAB        equ 201000h          ; table n at PTAB + n * 1000h, for directory entry n
STACK0      equ 9E000h
STACK3      equ 9D000h
CODE0       equ 08h
DATA0       equ 10h
CODE3       equ 18h | 3
DATA3       equ 20h | 3
TSS_SEL     equ 28h
SYSPAGE     equ 3A0000h          ; copies of the GDT, IDT and TSS on a supervisor page

start:
	pm_start_flat gdt_ptr - $$, idt_ptr - $$, CODE0, DATA0, STACK0, TSS_SEL

	; Directory: entries 0-3 point at tables 0-3, all user and writable. Table 0 maps the
	; low 4 MB to itself; tables 1-3 start empty.
	mov edi, PDIR
	mov ecx, 5 * 1024
	xor eax, eax
	rep stosd
	mov dword [PDIR + 4], PTAB + 1000h + 7
	mov dword [PDIR + 8], PTAB + 2000h + 7
	mov dword [PDIR + 12], PTAB + 3000h + 7
	pm_identity PDIR, PTAB, 1024
	pm_paging_on PDIR

	; The source: 64 KB at 100000h.
	mov edi, 100000h
	mov ecx, 4000h
	mov eax, 12345678h
.fill:
	stosd
	imul eax, eax, 0x9E3779B1
	add eax, ecx
	loop .fill

; --- 1. Demand mapping under REP MOVSD ---
	mov dword [mode], 0
	mov dword [faults], 0
	mov esi, 100000h
	mov edi, 400000h              ; directory entry 1: absent pages, frames from 300000h
	mov ecx, 4000h
	cld
	rep movsd
	call report_copy
	mov esi, 400000h
	mov edi, 100000h
	call compare

	mov dword [faults], 0
	mov esi, 800000h              ; directory entry 2: absent pages onto the source frames
	mov edi, 410000h              ; directory entry 1 again: absent pages
	mov ecx, 4000h
	rep movsd
	call report_copy
	mov esi, 410000h
	mov edi, 100000h
	call compare

	mov dword [faults], 0
	mov eax, 0A1B2C3D4h
	mov [41FFFEh], eax            ; page 420h is absent: the dword crosses into it
	mov eax, [faults]
	call out32
	mov eax, [41FFFEh]
	call out32

; --- 2. CPL 3 protection ---
	mov dword [mode], 1
	mov esi, cases
.case:
	cmp dword [esi], -1
	je .cases_done
	mov eax, [esi]                ; directory entry bits
	or eax, PTAB + 3000h
	mov [PDIR + 12], eax
	mov eax, [esi + 4]            ; table entry bits, frame 380000h
	or eax, 380000h
	mov [PTAB + 3000h], eax
	mov eax, cr3
	mov cr3, eax
	mov dword [fault_code], 0FFh
	mov dword [fault_cr2], 0
	mov [case_ptr], esi
	mov eax, [esi + 8]            ; the ring-3 routine
	call to_ring3
	mov esi, [case_ptr]
	mov eax, [fault_code]
	call out32
	mov eax, [fault_cr2]
	call out32
	mov eax, [PTAB + 3000h]
	and eax, 60h
	call out32
	add esi, 12
	jmp .case
.cases_done:

; --- 3. Copy-on-write ---
	mov dword [mode], 2
	mov dword [380000h], 11111111h
	mov dword [381000h], 0
	mov dword [PDIR + 12], PTAB + 3000h + 7
	mov dword [PTAB + 3000h], 380000h + 5     ; read-only user page
	mov eax, cr3
	mov cr3, eax
	mov dword [fault_code], 0FFh
	mov eax, r3_cow
	call to_ring3
	mov eax, [fault_code]
	call out32
	mov eax, [380000h]            ; the shared frame is unchanged
	call out32
	mov eax, [381000h]            ; the new frame holds the write
	call out32
	mov eax, [PTAB + 3000h]
	call out32

; --- 4. CR0.WP at CPL 0 ---
	mov dword [mode], 1
	mov esi, cases0
.case0:
	cmp dword [esi], -1
	je .cases0_done
	mov eax, [esi]
	or eax, PTAB + 3000h
	mov [PDIR + 12], eax
	mov eax, [esi + 4]
	or eax, 380000h
	mov [PTAB + 3000h], eax
	mov dword [380010h], 0
	mov eax, cr3
	mov cr3, eax
	mov eax, [esi + 12]           ; WP for the case
	call set_wp
	mov dword [faults], 0
	mov dword [fault_code], 0FFh
	mov dword [fault_cr2], 0
	push esi
	call [esi + 8]
	pop esi
	xor eax, eax
	call set_wp
	mov eax, [faults]
	call out32
	mov eax, [fault_code]
	call out32
	mov eax, [fault_cr2]
	call out32
	mov eax, [380010h]
	call out32
	add esi, 16
	jmp .case0
.cases0_done:

	mov dword [mode], 2
	mov dword [380000h], 11111111h
	mov dword [381000h], 0
	mov dword [PDIR + 12], PTAB + 3000h + 7
	mov dword [PTAB + 3000h], 380000h + 5
	mov eax, cr3
	mov cr3, eax
	mov eax, 10000h
	call set_wp
	mov dword [fault_code], 0FFh
	mov dword [0C00000h], 33333333h
	xor eax, eax
	call set_wp
	mov eax, [fault_code]
	call out32
	mov eax, [380000h]
	call out32
	mov eax, [381000h]
	call out32
	mov eax, [PTAB + 3000h]
	call out32

; --- 5. System tables on supervisor pages, used at CPL 3 ---
	mov esi, gdt
	mov edi, SYSPAGE
	mov ecx, gdt_end - gdt
	rep movsb
	mov esi, idt
	mov edi, SYSPAGE + 100h
	mov ecx, idt_end - idt
	rep movsb
	mov esi, tss
	mov edi, SYSPAGE + 300h
	mov ecx, 104
	rep movsb
	mov word [SYSPAGE + TSS_SEL + 2], (SYSPAGE + 300h) & 0FFFFh
	mov byte [SYSPAGE + TSS_SEL + 4], (SYSPAGE + 300h) >> 16
	mov byte [SYSPAGE + TSS_SEL + 5], 89h     ; available
	mov dword [PTAB + (SYSPAGE >> 12) * 4], SYSPAGE + 3
	mov dword [PTAB + 9Dh * 4], 9D000h + 3     ; the ring-0 stack's page
	lgdt [sys_gdt_ptr]
	lidt [sys_idt_ptr]
	mov ax, TSS_SEL
	ltr ax
	mov eax, cr3
	mov cr3, eax
	mov dword [mode], 0
	mov dword [faults], 0
	mov eax, r3_system
	call to_ring3
	mov eax, [faults]
	call out32
	mov eax, [fault_code]
	call out32
	mov eax, [PTAB + 1000h + 30h * 4]
	call out32
	hlt

; CR0.WP = EAX bit 16.
set_wp:
	push ebx
	mov ebx, cr0
	and ebx, ~10000h
	or ebx, eax
	mov cr0, ebx
	pop ebx
	ret

; Reports the fault count and ECX, ESI, EDI after a copy.
report_copy:
	push eax
	mov eax, [faults]
	call out32
	mov eax, ecx
	call out32
	mov eax, esi
	call out32
	mov eax, edi
	call out32
	pop eax
	ret

; Compares 64 KB at ESI with EDI: reports the number of differing dwords.
compare:
	xor edx, edx
	mov ecx, 4000h
.next:
	mov eax, [esi]
	cmp eax, [edi]
	je .same
	inc edx
.same:
	add esi, 4
	add edi, 4
	loop .next
	mov eax, edx
	call out32
	ret

out32:
	push edx
	mov dx, PORT
	out dx, eax
	pop edx
	ret

; Runs the ring-3 routine at EAX, which ends with INT 30h; returns at CPL 0.
to_ring3:
	pop dword [ring0_return]
	mov esp, STACK0
	push DATA3
	push STACK3
	push 2                        ; EFLAGS
	push CODE3
	push eax
	iretd

int30:                            ; back from ring 3: drop the frame
	mov ax, DATA0
	mov ds, ax
	mov es, ax
	add esp, 20
	jmp [ring0_return]

; The return to ring 3 cleared DS: each routine loads the ring-3 data segment first.
%macro RING3 0
	mov ax, DATA3
	mov ds, ax
%endmacro
r3_read:
	RING3
	mov eax, [0C00010h]
	int 30h
r3_write:
	RING3
	mov dword [0C00010h], 55h
	int 30h
r3_read_write:
	RING3
	mov eax, [0C00010h]
	mov dword [0C00010h], 66h
	int 30h
r3_cow:
	RING3
	mov dword [0C00000h], 22222222h
	int 30h

; Loads a segment (a descriptor read), takes a #PF and an INT (gate and stack reads) with
; the tables on supervisor pages.
r3_system:
	RING3
	mov eax, [430000h]
	int 30h

r0_read:
	mov eax, [0C00010h]
	ret
r0_write:
	mov dword [0C00010h], 55h
	ret
; Entered with WP clear: the first write fills the entry, then WP is set with no flush.
r0_stale_grant:
	mov dword [0C00010h], 44h
	mov eax, 10000h
	call set_wp
	mov dword [0C00010h], 55h
	ret

; The page-fault handler: mode 0 maps the absent page (directory entry 1 onto frames from
; 300000h, entry 2 onto the source frames), mode 1 records the error code and CR2 and
; grants user and write in both entries, mode 2 copies the frame and remaps it writable.
pf_handler:
	push eax
	push ebx
	push ecx
	push ds
	mov ax, DATA0
	mov ds, ax
	inc dword [faults]
	mov eax, [esp + 16]           ; the error code
	mov [fault_code], eax
	mov eax, cr2
	mov [fault_cr2], eax
	cmp dword [mode], 1
	je .grant
	cmp dword [mode], 2
	je .cow
	mov ebx, eax
	shr ebx, 22                   ; directory entry
	shr eax, 12
	and eax, 3FFh                 ; table index
	mov ecx, eax
	shl ecx, 12
	add ecx, [frame_base + ebx * 4]
	or ecx, 7
	shl ebx, 12
	mov [PTAB + ebx + eax * 4], ecx
	jmp .done
.grant:
	or dword [PDIR + 12], 7
	or dword [PTAB + 3000h], 7
	jmp .flush
.cow:
	push esi
	push edi
	mov esi, 380000h
	mov edi, 381000h
	mov ecx, 1024
	cld
	rep movsd
	pop edi
	pop esi
	mov dword [PTAB + 3000h], 381000h + 7
.flush:
	mov eax, cr3
	mov cr3, eax
.done:
	pop ds
	pop ecx
	pop ebx
	pop eax
	add esp, 4                    ; the error code
	iretd

align 4
mode:         dd 0
faults:       dd 0
fault_code:   dd 0
fault_cr2:    dd 0
case_ptr:     dd 0
ring0_return: dd 0
frame_base:   dd 0, 300000h, 100000h, 0

; Directory entry bits, table entry bits, ring-3 routine.
cases:
	dd 7, 7, r3_read
	dd 7, 7, r3_write
	dd 7, 5, r3_read
	dd 7, 5, r3_write
	dd 5, 7, r3_write
	dd 3, 7, r3_read
	dd 7, 3, r3_read
	dd 7, 3, r3_write
	dd 7, 6, r3_read
	dd 7, 6, r3_write
	dd 7, 5, r3_read_write
	dd -1

; Directory entry bits, table entry bits, ring-0 routine, CR0.WP.
cases0:
	dd 7, 5, r0_write, 0
	dd 7, 5, r0_write, 10000h
	dd 5, 7, r0_write, 10000h
	dd 1, 1, r0_write, 10000h
	dd 7, 5, r0_read, 10000h
	dd 7, 6, r0_write, 10000h
	dd 3, 3, r0_write, 10000h
	dd 7, 5, r0_stale_grant, 0
	dd -1

	pm_flat_gdt_table LIN(tss), LIN(gdt) ; CODE0, DATA0, CODE3, DATA3, TSS_SEL

	pm_pf_int30_idt LIN(pf_handler), LIN(int30), CODE0
idt_end:

	pm_pointer idt_ptr, idt, idt_end, LIN(idt)

	pm_pointer sys_gdt_ptr, gdt, gdt_end, SYSPAGE
	pm_pointer sys_idt_ptr, idt, idt_end, SYSPAGE + 100h

align 4
tss:
	pm_tss_ring0 STACK0, DATA0
