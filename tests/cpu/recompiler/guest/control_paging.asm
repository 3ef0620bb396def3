; Control transfers with paging on the test bench (loaded at 10000h, entered at 1000:0000 in
; real mode; flat 32-bit protected mode, the low 4 MB mapped to themselves): a CALL into a
; code page that is not present (the fetch faults, the #PF handler maps it), a loop whose
; body runs across a page end, the same code reached through a second linear address, and at
; CPL 3 a CALL whose push, a RET whose pop and near and far indirect forms whose pointer
; reads fault on pages that are not present; the instruction is taken again after the
; handler mapped the page. The handler reports CR2 and the error code of every fault.
; Results go to port E9h as dwords.
; core-compare: run --load {bin}@10000h --entry 1000:0000
BITS 16
ORG 10000h

%include "pm.inc"

%define LIN(x) ((x) - $$ + 10000h)

PORT        equ 0E9h
PDIR        equ 200000h
PTAB        equ 201000h          ; table 0 (low 4 MB), table 1 at PTAB + 1000h
STACK0      equ 9E000h
CODE0       equ 08h
DATA0       equ 10h
CODE3       equ 18h | 3
DATA3       equ 20h | 3
TSS_SEL     equ 28h
DEMAND_STACK equ 300000h         ; pages that are not present until touched
DEMAND_RET   equ 302000h         ; a return address at the start of this page
DEMAND_NEAR  equ 304000h         ; a near pointer
DEMAND_FAR   equ 306000h         ; a far pointer (16:32)
ALIAS        equ 400000h         ; table 1's first page: the page of `aliased`

%macro put 1
	mov eax, %1
	out PORT, eax
%endmacro

; Makes the page of a linear address in the low 4 MB not present.
%macro unmap 1
	mov dword [PTAB + ((%1) >> 12) * 4], 0
	invlpg [%1]
%endmacro

start:
	pm_start_flat gdt_ptr - $$, idt_ptr - $$, CODE0, DATA0, STACK0, TSS_SEL
	mov edi, PDIR
	mov ecx, 2 * 1024
	xor eax, eax
	rep stosd
	mov dword [PDIR + 4], PTAB + 1000h + 7
	pm_identity PDIR, PTAB, 1024
	mov dword [PTAB + 1000h], LIN(aliased) + 7
	mov eax, demand_code
	shr eax, 12
	mov dword [PTAB + eax * 4], 0
	mov dword [PTAB + (DEMAND_STACK >> 12) * 4], 0
	pm_paging_on PDIR

	; A CALL into a page that is not present: the fetch faults once.
	call demand_code
	put eax                         ; 5
	; A loop across a page end.
	mov ecx, 3
	xor eax, eax
	call cross
	put eax                         ; 6
	; The same code through the alias: its relative jumps and calls work there too.
	mov eax, ALIAS + (aliased_entry - aliased)
	call eax
	put eax                         ; 31h

	; The pointers and the return address for CPL 3, on pages made not present again.
	mov dword [DEMAND_RET], ring3_after_ret
	mov dword [DEMAND_NEAR], ring3_near
	mov dword [DEMAND_NEAR + 4], ring3_tail
	mov dword [DEMAND_FAR], ring3_far
	mov word [DEMAND_FAR + 4], CODE3
	unmap DEMAND_RET
	unmap DEMAND_NEAR
	unmap DEMAND_FAR
	put [faults]                    ; 4

	push dword DATA3
	push dword DEMAND_STACK + 1000h
	push dword 2
	push dword CODE3
	push dword ring3
	iretd

ring3:
	mov ax, DATA3
	mov ds, ax
	mov es, ax
	call add10                      ; the push faults: the stack page is mapped
	mov ebx, esp
	mov esp, DEMAND_RET
	ret                             ; the pop faults
ring3_after_ret:
	mov esp, ebx
	call [DEMAND_NEAR]              ; the pointer read faults
	jmp [DEMAND_NEAR + 4]
ring3_near:
	add eax, 100h
	ret
ring3_tail:
	call far [DEMAND_FAR]           ; FF /3: the pointer read faults
	int 30h                         ; no port access at CPL 3: ring 0 reports

ring3_far:
	add eax, 1000h
	retf

add10:
	add eax, 10h
	ret

int30:
	mov ebx, eax
	put ebx                         ; 1121h
	put [esp + 12]                  ; the CPL-3 ESP: 302004h
	put [faults]                    ; 5
	hlt

pf_handler:
	push eax
	push ebx
	inc dword [faults]
	mov eax, cr2
	out PORT, eax
	mov eax, [esp + 8]              ; the error code
	out PORT, eax
	mov eax, cr2
	shr eax, 12
	mov ebx, eax
	shl eax, 12
	or eax, 7
	mov [PTAB + ebx * 4], eax
	pop ebx
	pop eax
	add esp, 4
	iretd

; A page of its own, not present until the CALL fetches it.
align 4096
demand_code:
	mov eax, 5
	ret

; A loop whose body starts six bytes before the page end.
	times 4096 - 6 - ($ - demand_code) db 0CCh
cross:
	inc eax
	inc eax
	dec ecx
	jnz cross
	ret

; Code that is also mapped at ALIAS.
align 4096
aliased:
	db 0CCh
aliased_entry:
	mov eax, 1
	call .add
	call .add
	jmp short .out
	db 0CCh
.out:	add eax, 10h
	ret
.add:	add eax, 10h
	ret

align 4
faults:	dd 0

	pm_flat_gdt_table LIN(tss), LIN(gdt)

	pm_pf_int30_idt LIN(pf_handler), LIN(int30), CODE0
idt_end:
	pm_pointer idt_ptr, idt, idt_end, LIN(idt)

align 4
tss:
	pm_tss_ring0 STACK0, DATA0
