; Demand paging, protection and copy-on-write from a DOS program: it switches to 32-bit
; protected mode with paging by itself, runs the cases, comes back to real mode and writes
; PAGING.TXT, one hex dword a line:
;   1. REP MOVSD of 64 KB into absent pages mapped by the #PF handler: faults, ECX, ESI,
;      EDI, differing dwords; then the same with every page boundary inside a dword.
;   2. At CPL 3: a write to a read-only user page, a read of a supervisor page, a read of an
;      absent page: error code and CR2 each.
;   3. At CPL 0: writes to a read-only page with CR0.WP clear and set, to an absent page with
;      WP set, and WP set after a write went through (no TLB flush): faults, error code, CR2,
;      the dword written; then copy-on-write of a supervisor write: error code, the old
;      frame's dword, the new frame's dword, the new table entry.
;   4. With the GDT, IDT, TSS and ring-0 stack on supervisor pages, at CPL 3 a segment load,
;      a #PF on a demand page and an INT: faults, error code, the new table entry.
; Any other exception ends the run early: the line 0BAD00nn (nn the vector) and the three
; dwords on top of its stack (the error code where it has one, EIP, CS) come last.
; Physical memory used (the program's 64 KB must lie below 40000h): source 50000h, directory
; 60000h, tables 61000h (low 4 MB identity), 62000h (4-8 MB, demand-mapped onto 70000h+),
; 63000h (C00000h, the protection cases, frames 64000h and 65000h), stacks below 68000h,
; the supervisor copies of the system tables at 6A000h.
	bits 16
	org 100h
%include "pm.inc"

SOURCE      equ 50000h
PDIR        equ 60000h
PTAB0       equ 61000h
PTAB1       equ 62000h
PTAB3       equ 63000h
FRAME_A     equ 64000h
FRAME_B     equ 65000h
STACK3      equ 67000h
STACK0      equ 68000h
SYSPAGE     equ 6A000h           ; copies of the GDT, IDT and TSS on a supervisor page
DEMAND      equ 70000h           ; frame of demand page n of table 1: DEMAND + n * 1000h
CODE0       equ 08h
DATA0       equ 10h              ; the program's data
FLAT0       equ 18h
CODE3       equ 20h | 3
FLAT3       equ 28h | 3
TSS_SEL     equ 30h
CODE16      equ 38h
DATA16      equ 40h
PROBE       equ 0C00010h

start:
	mov ax, cs
	cmp ax, 4000h - 1000h        ; the program and its 64 KB below 40000h
	jb .low_enough
	mov ax, 4C01h
	int 21h
.low_enough:
	mov [real_cs], ax
	mov [real_sp], sp
	movzx eax, ax
	shl eax, 4
	mov [prog_base], eax
	mov di, gdt + CODE0
	call pm_set_base
	mov di, gdt + DATA0
	call pm_set_base
	mov di, gdt + (CODE3 & ~3)
	call pm_set_base
	mov di, gdt + CODE16
	call pm_set_base
	mov di, gdt + DATA16
	call pm_set_base
	add eax, tss
	mov di, gdt + TSS_SEL
	call pm_set_base
	mov eax, [prog_base]
	add [gdt_ptr + 2], eax
	add [idt_ptr + 2], eax
	cli
	pm_enter gdt_ptr, idt_ptr, CODE0, pm32

	pm_set_base_routine

	bits 32
pm32:
	mov ax, DATA0
	mov ds, ax
	mov ax, FLAT0
	mov es, ax
	mov ss, ax
	mov esp, STACK0
	push 2                        ; NT and IOPL as DOS left them would upset IRET
	popfd
	mov ax, TSS_SEL
	ltr ax
	cld
	mov edi, PDIR                 ; the directory and tables 0, 1, 3 cleared
	mov ecx, 4 * 1024
	xor eax, eax
	rep stosd
	mov dword [es:PDIR + 4], PTAB1 + 7
	mov dword [es:PDIR + 12], PTAB3 + 7
	pm_identity PDIR, PTAB0, 1024
	mov edi, SOURCE
	mov ecx, 4000h                ; 64 KB
	mov eax, 12345678h
.fill:
	stosd
	imul eax, eax, 9E3779B1h
	add eax, ecx
	loop .fill
	pm_paging_on PDIR

; --- 1. Demand mapping under REP MOVSD ---
	mov dword [mode], 0
	mov edi, 400000h
	call copy_and_report
	mov edi, 410002h
	call copy_and_report

; --- 2. CPL 3 protection ---
	mov dword [mode], 1
	mov esi, cases3
.case3:
	cmp dword [esi], -1
	je .cases3_done
	call set_probe_page
	mov [case_ptr], esi
	mov eax, [esi + 8]
	call to_ring3
	mov esi, [case_ptr]
	mov eax, [fault_code]
	call put
	mov eax, [fault_cr2]
	call put
	add esi, 16
	jmp .case3
.cases3_done:

; --- 3. CR0.WP at CPL 0 ---
	mov esi, cases0
.case0:
	cmp dword [esi], -1
	je .cases0_done
	call set_probe_page
	mov eax, [esi + 12]
	call set_wp
	push esi
	call [esi + 8]
	pop esi
	xor eax, eax
	call set_wp
	mov eax, [faults]
	call put
	mov eax, [fault_code]
	call put
	mov eax, [fault_cr2]
	call put
	mov eax, [es:FRAME_A + 10h]
	call put
	add esi, 16
	jmp .case0
.cases0_done:

	mov dword [mode], 2
	mov dword [es:FRAME_A], 11111111h
	mov dword [es:FRAME_B], 0
	mov dword [es:PDIR + 12], PTAB3 + 7
	mov dword [es:PTAB3], FRAME_A + 5
	mov eax, cr3
	mov cr3, eax
	mov eax, 10000h
	call set_wp
	mov dword [fault_code], 0FFh
	mov dword [es:0C00000h], 33333333h
	xor eax, eax
	call set_wp
	mov eax, [fault_code]
	call put
	mov eax, [es:FRAME_A]
	call put
	mov eax, [es:FRAME_B]
	call put
	mov eax, [es:PTAB3]
	call put

; --- 4. The GDT, IDT, TSS and ring-0 stack on supervisor pages, used at CPL 3 ---
	mov esi, [prog_base]          ; the tables are copied through flat DS
	push ds
	mov ax, FLAT0
	mov ds, ax
	push esi
	add esi, gdt
	mov edi, SYSPAGE
	mov ecx, gdt_end - gdt
	rep movsb
	pop esi
	push esi
	add esi, idt
	mov edi, SYSPAGE + 100h
	mov ecx, idt_end - idt
	rep movsb
	pop esi
	add esi, tss
	mov edi, SYSPAGE + 300h
	mov ecx, 104
	rep movsb
	pop ds
	mov word [es:SYSPAGE + TSS_SEL + 2], (SYSPAGE + 300h) & 0FFFFh
	mov byte [es:SYSPAGE + TSS_SEL + 4], (SYSPAGE + 300h) >> 16
	mov byte [es:SYSPAGE + TSS_SEL + 5], 89h  ; available
	mov byte [es:SYSPAGE + TSS_SEL + 7], 0
	mov dword [es:PTAB0 + (SYSPAGE >> 12) * 4], SYSPAGE + 3
	mov dword [es:PTAB0 + ((STACK0 - 1) >> 12) * 4], ((STACK0 - 1) & ~0FFFh) + 3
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
	call put
	mov eax, [fault_code]
	call put
	mov eax, [es:PTAB1 + 21h * 4]
	call put
	jmp leave_pm

; Copies 64 KB from SOURCE to EDI (in table 1, every page absent) and reports.
copy_and_report:
	push edi
	mov dword [faults], 0
	push ds
	mov ax, FLAT0
	mov ds, ax
	mov esi, SOURCE
	mov ecx, 4000h
	rep movsd
	pop ds
	mov eax, [faults]
	call put
	mov eax, ecx
	call put
	mov eax, esi
	call put
	mov eax, edi
	call put
	pop edi
	mov esi, SOURCE
	xor edx, edx
	mov ecx, 4000h
.compare:
	mov eax, [es:esi]
	cmp eax, [es:edi]
	je .same
	inc edx
.same:
	add esi, 4
	add edi, 4
	loop .compare
	mov eax, edx
	call put
	ret

; The probe page C00000h with the directory and table entry bits at [ESI], [ESI + 4] onto
; FRAME_A (its probe dword cleared), the TLB flushed, the fault records cleared.
set_probe_page:
	mov eax, [esi]
	or eax, PTAB3
	mov [es:PDIR + 12], eax
	mov eax, [esi + 4]
	or eax, FRAME_A
	mov [es:PTAB3], eax
	mov dword [es:FRAME_A + 10h], 0
	mov eax, cr3
	mov cr3, eax
	mov dword [faults], 0
	mov dword [fault_code], 0FFh
	mov dword [fault_cr2], 0
	ret

; CR0.WP = EAX bit 16.
set_wp:
	push ebx
	mov ebx, cr0
	and ebx, ~10000h
	or ebx, eax
	mov cr0, ebx
	pop ebx
	ret

; Appends EAX to the results.
put:
	push ebx
	mov ebx, [result_count]
	mov [results + ebx * 4], eax
	inc dword [result_count]
	pop ebx
	ret

; Runs the ring-3 routine at EAX, which ends with INT 30h; returns at CPL 0.
to_ring3:
	pop dword [ring0_return]
	push FLAT3
	push STACK3
	push 2                        ; EFLAGS
	push CODE3
	push eax
	iretd

int30:                            ; back from ring 3: drop the frame
	mov ax, DATA0
	mov ds, ax
	mov ax, FLAT0
	mov es, ax
	add esp, 20
	jmp [ring0_return]

; The return to ring 3 cleared the data segments: each routine loads its own first.
r3_read:
	mov ax, FLAT3
	mov es, ax
	mov eax, [es:PROBE]
	int 30h
r3_write:
	mov ax, FLAT3
	mov es, ax
	mov dword [es:PROBE], 55h
	int 30h
; A segment load, a #PF on a demand page and an INT with the tables on supervisor pages.
r3_system:
	mov ax, FLAT3
	mov es, ax
	mov eax, [es:421000h]
	int 30h
r0_write:
	mov dword [es:PROBE], 55h
	ret
; Entered with WP clear: the first write fills the entry, then WP is set with no flush.
r0_stale_grant:
	mov dword [es:PROBE], 44h
	mov eax, 10000h
	call set_wp
	mov dword [es:PROBE], 55h
	ret

; The page-fault handler: mode 0 maps the absent page of table 1 onto its frame, mode 1
; records the error code and CR2 and grants user and write in both entries, mode 2 copies
; the frame and remaps the page writable onto the copy.
pf_handler:
	push eax
	push ebx
	push ds
	push es
	mov ax, DATA0
	mov ds, ax
	mov ax, FLAT0
	mov es, ax
	inc dword [faults]
	mov eax, [esp + 16]           ; the error code
	mov [fault_code], eax
	mov eax, cr2
	mov [fault_cr2], eax
	cmp dword [mode], 1
	je .grant
	cmp dword [mode], 2
	je .cow
	shr eax, 12
	and eax, 3FFh
	mov ebx, eax
	shl ebx, 12
	add ebx, DEMAND + 7
	mov [es:PTAB1 + eax * 4], ebx
	jmp .done
.grant:
	or dword [es:PDIR + 12], 7
	or dword [es:PTAB3], 7
	jmp .flush
.cow:
	push ecx
	push esi
	push edi
	push ds
	mov ax, FLAT0
	mov ds, ax
	mov esi, FRAME_A
	mov edi, FRAME_B
	mov ecx, 1024
	rep movsd
	pop ds
	pop edi
	pop esi
	pop ecx
	mov dword [es:PTAB3], FRAME_B + 7
.flush:
	mov eax, cr3
	mov cr3, eax
.done:
	pop es
	pop ds
	pop ebx
	pop eax
	add esp, 4                    ; the error code
	iretd

; Any other exception: record it and leave.
%assign v 0
%rep 32
unexpected_ %+ v:
	mov eax, 0BAD0000h + v
	jmp unexpected
%assign v v + 1
%endrep
unexpected:
	mov bx, DATA0
	mov ds, bx
	call put
	mov eax, [ss:esp]
	call put
	mov eax, [ss:esp+4]
	call put
	mov eax, [ss:esp+8]
	call put
	mov bx, FLAT0
	mov ss, bx
	mov esp, STACK0

; Back to real mode: paging and WP off, 16-bit segments, PE off.
leave_pm:
	mov eax, cr0
	and eax, 7FFEFFFFh
	mov cr0, eax
	mov ax, DATA16
	mov ds, ax
	mov es, ax
	mov fs, ax
	mov gs, ax
	mov ss, ax
	jmp CODE16:pm16
	bits 16
pm16:
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	push word [real_cs]
	push word real16
	retf
real16:
	mov ax, cs
	mov ds, ax
	mov es, ax
	mov ss, ax
	movzx esp, word [real_sp]
	lidt [real_idt]
	sti

	mov di, text                  ; the results as text
	xor si, si
.line:
	cmp si, [result_count]
	jae .write
	mov bx, si
	shl bx, 2
	mov edx, [results + bx]
	mov cx, 8
.digit:
	rol edx, 4
	mov al, dl
	and al, 0Fh
	add al, '0'
	cmp al, '9'
	jbe .decimal
	add al, 'A' - '9' - 1
.decimal:
	stosb
	loop .digit
	mov al, 0Ah
	stosb
	inc si
	jmp .line
.write:
	mov ah, 3Ch
	xor cx, cx
	mov dx, file_name
	int 21h
	jc .failed
	mov bx, ax
	mov ah, 40h
	mov cx, di
	sub cx, text
	mov dx, text
	int 21h
	jc .failed
	mov ah, 3Eh
	int 21h
	mov ax, 4C00h
	int 21h
.failed:
	mov ax, 4C02h
	int 21h

file_name:    db "PAGING.TXT", 0

align 4
prog_base:    dd 0
mode:         dd 0
faults:       dd 0
fault_code:   dd 0
fault_cr2:    dd 0
case_ptr:     dd 0
ring0_return: dd 0
result_count: dd 0
real_cs:      dw 0
real_sp:      dw 0

; Directory entry bits, table entry bits, routine, CR0.WP.
cases3:
	dd 7, 5, r3_write, 0
	dd 7, 3, r3_read, 0
	dd 7, 6, r3_read, 0
	dd -1
cases0:
	dd 7, 5, r0_write, 0
	dd 7, 5, r0_write, 10000h
	dd 5, 7, r0_write, 10000h
	dd 7, 6, r0_write, 10000h
	dd 7, 5, r0_stale_grant, 0
	dd -1

align 8
gdt:
	dq 0
	pm_desc 0, 0FFFFFh, 9Ah, 0C0h  ; CODE0 (base set at run time)
	pm_desc 0, 0FFFFFh, 92h, 0C0h  ; DATA0 (base set at run time)
	pm_desc 0, 0FFFFFh, 92h, 0C0h  ; FLAT0
	pm_desc 0, 0FFFFFh, 0FAh, 0C0h ; CODE3 (base set at run time)
	pm_desc 0, 0FFFFFh, 0F2h, 0C0h ; FLAT3
	pm_desc 0, 67h, 89h, 0         ; TSS (base set at run time)
	pm_desc 0, 0FFFFh, 9Ah, 0      ; CODE16 (base set at run time)
	pm_desc 0, 0FFFFh, 92h, 0      ; DATA16 (base set at run time)
gdt_end:

	pm_pointer gdt_ptr, gdt, gdt_end, gdt ; plus the program's base at run time

%macro GATE 2                     ; handler, type byte
	pm_gate (%1) - $$ + 100h, CODE0, %2 ; the label, as a number
%endmacro

align 8
idt:
%assign v 0
%rep 32
%if v == 14
	GATE pf_handler, 8Eh
%else
	GATE unexpected_ %+ v, 8Eh
%endif
%assign v v + 1
%endrep
	times 30h - 32 dq 0
	GATE int30, 0EEh
idt_end:

	pm_pointer idt_ptr, idt, idt_end, idt ; plus the program's base at run time

real_idt:
	dw 3FFh
	dd 0

	pm_pointer sys_gdt_ptr, gdt, gdt_end, SYSPAGE
	pm_pointer sys_idt_ptr, idt, idt_end, SYSPAGE + 100h

align 4
tss:
	pm_tss_ring0 STACK0, FLAT0

align 4
results:      times 64 dd 0
text:
