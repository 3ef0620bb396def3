; The x87 escapes on the CPU test bench, in blocks that the recompiler translates whole. Loaded
; at 10000h and entered at 1000:0000 in real mode; reports on port E0h (one dword per OUT) and
; ends at HLT.
;   1. The same body of x87 instructions in 16-bit real mode and in flat 32-bit protected
;      mode: FCOMPP with TOP 7, FNSTSW AX after pushes (the upper half of EAX kept), FADD m32
;      followed by FSTP m32, FLD ST(0) and FLD ST(i), FXCH, FFREE, FDECSTP/FINCSTP, the
;      aliases without an operation of their own, every arithmetic form of D8, DA, DC and DE
;      with memory operands in several addressing forms (segment override, [BP] on SS, SIB),
;      the integer, BCD and 80-bit loads and stores, FLDCW/FNSTCW, FNSTSW m16, the
;      environment and the save image in the mode's own form.
;   2. An FPU store that rewrites the next instruction (an x87 one) of its own block.
;   3. With paging: FPU loads and stores whose operands lie on absent pages (single pages
;      and page-crossing ones, reads, writes, the scratch operand, environment and save
;      images) and a store to a read-only page with CR0.WP set. The #PF handler reports CR2,
;      the faulting instruction's address and the error code, maps a fresh frame (or makes
;      the page writable) and returns.
; Each report is a status word, a stored result or a tag word.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF7EF
BITS 16
ORG 10000h

%include "pm.inc"

%define LIN(x) ((x) - $$ + 10000h)
%define REAL(x) ((x) - $$)
PORT        equ 0E0h
PDIR        equ 200000h          ; page directory
PTAB0       equ 201000h          ; identity map of the low 4 MB
PTAB1       equ 202000h          ; 400000h-7FFFFFh: absent until the handler maps them
FRAMES      equ 300000h          ; the handler's fresh frames
STACK0      equ 9E000h
CODE0       equ 08h
DATA0       equ 10h
TSS_SEL     equ 28h

; report value: one dword on the report port
%macro report 1
	mov eax, %1
	out PORT, eax
%endmacro

; The status word and the tag word (through FNSTENV) as one report.
%macro report_status_tags 0
	fnstenv [M(env)]
%if MODE32
	movzx eax, word [M(env) + 8]
	shl eax, 16
	mov ax, [M(env) + 4]
%else
	movzx eax, word [M(env) + 4]
	shl eax, 16
	mov ax, [M(env) + 2]
%endif
	out PORT, eax
%endmacro

; ST(0) as a double, popped, reported as two dwords.
%macro report_st0 0
	fstp qword [M(result)]
	report [M(result)]
	report [M(result) + 4]
%endmacro

; The body, assembled once per mode: M(x) is the address of x for that mode's data segment.
%macro fpu_body 0
	fninit
	; FCOMPP with TOP 7: ST(1) is physical register 0. Four pairs: below, equal, above and
	; unordered.
	xor IDX, IDX
%%compare:
	fninit
	fincstp                         ; TOP 1
	fld dword [M(pairs) + IDX + 4]  ; physical register 0, TOP 0
	fld dword [M(pairs) + IDX]      ; physical register 7, TOP 7
	fnstsw ax
	report eax
	fcompp
	mov eax, 12345678h
	fnstsw ax
	out PORT, eax
	report_status_tags
	add IDX, 8
	cmp IDX, 32
	jb %%compare

	; FNSTSW AX after each of nine pushes (the ninth overflows).
	fninit
	mov eax, 0ABCD0000h
	fld1
	fnstsw ax
	out PORT, eax
	fldz
	fnstsw ax
	out PORT, eax
	fldpi
	fldl2t
	fldl2e
	fnstsw ax
	out PORT, eax
	fldlg2
	fldln2
	fld1
	fnstsw ax
	out PORT, eax
	fld1
	fnstsw ax
	out PORT, eax
	report_status_tags

	; FADD m32 followed directly by FSTP m32, and the same with the other operations.
	fninit
	fld dword [M(f_a)]
	fadd dword [M(f_b)]
	fstp dword [M(result)]
	report [M(result)]
	fld dword [M(f_a)]
	fsub dword [M(f_b)]
	fst dword [M(result)]
	fsubr dword [M(f_b)]
	fmul dword [M(f_a)]
	fdiv dword [M(f_c)]
	fdivr dword [M(f_b)]
	fcom dword [M(f_a)]
	fnstsw ax
	out PORT, eax
	fcomp dword [M(f_b)]
	fnstsw ax
	out PORT, eax
	report [M(result)]
	fld dword [M(f_c)]
	report_st0
	fstp dword [M(result)]
	report [M(result)]

	; The integer forms of DA and DE through base and index registers ([BX + SI], or SIB),
	; and the double forms of DC.
	fninit
	fild word [M(i16)]
	mov BASE, M(ints)
	mov IDX, 4 / SCALE
	fiadd dword [BASE + IDX * SCALE]
	fimul word [BASE + IDX * SCALE + 8]
	fisub dword [BASE]
	fisubr word [BASE + 8]
	fidiv dword [BASE + IDX * SCALE]
	fidivr dword [BASE]
	ficom word [BASE + 8]
	fnstsw ax
	out PORT, eax
	ficomp dword [BASE + IDX * SCALE]
	fnstsw ax
	out PORT, eax
	fld qword [M(d_a)]
	fadd qword [M(d_b)]
	fmul qword [M(d_a)]
	fsub qword [M(d_b)]
	fsubr qword [M(d_a)]
	fdiv qword [M(d_b)]
	fdivr qword [M(d_a)]
	fcom qword [M(d_b)]
	fcomp qword [M(d_a)]
	fnstsw ax
	out PORT, eax
	fld qword [M(d_b)]
	report_st0
	report_st0
	report_status_tags

	; Register arithmetic of D8, DC and DE with ST(i) on either side.
	fninit
	fld qword [M(d_a)]
	fld qword [M(d_b)]
	fld dword [M(f_a)]
	fadd st0, st2
	fmul st0, st1
	fsub st0, st2
	fsubr st0, st1
	fdiv st0, st2
	fdivr st0, st1
	fcom st2
	fnstsw ax
	out PORT, eax
	fadd st2, st0
	fmul st1, st0
	fsub st2, st0
	fsubr st1, st0
	fdiv st2, st0
	fdivr st1, st0
	db 0DCh, 0D1h                   ; FCOM ST(1) through DC
	db 0DCh, 0D9h                   ; FCOMP ST(1) through DC
	fnstsw ax
	out PORT, eax
	fld1
	faddp st2, st0
	fld1
	fmulp st2, st0
	fldpi
	fsubp st1, st0
	fldpi
	fsubrp st1, st0
	fldl2e
	fdivp st1, st0
	fldl2e
	fdivrp st1, st0
	db 0DEh, 0D1h                   ; FCOMP ST(1) through DE
	fnstsw ax
	out PORT, eax
	report_st0
	report_status_tags

	; FLD ST(0), FLD ST(i), FXCH (also the implicit operand), FST/FSTP ST(i) and the
	; aliases of DD and DF.
	fninit
	fld dword [M(f_a)]
	fld st0
	faddp st1, st0
	fld dword [M(f_b)]
	fld st1
	fld st1
	fxch
	fxch st2
	fst st3
	fstp st1
	db 0DDh, 0C9h                   ; FXCH ST(1) through DD
	db 0DFh, 0C9h                   ; FXCH ST(1) through DF
	db 0DFh, 0D1h                   ; FSTP ST(1) through DF
	db 0D9h, 0D9h                   ; FSTP ST(1) through D9
	report_status_tags
	report_st0
	report_st0
	report_status_tags

	; FFREE, FDECSTP and FINCSTP leave the other tags alone; FXCH swaps the tags too.
	fninit
	fld1
	fldz
	ffree st1
	report_status_tags
	fxch st1
	report_status_tags
	fdecstp
	fdecstp
	report_status_tags
	fincstp
	report_status_tags
	fld1
	fucom st2
	fnstsw ax
	out PORT, eax
	fucomp st1
	fnstsw ax
	out PORT, eax
	fld1
	fucompp
	report_status_tags

	; Forms without an operation: D9 D1 behaves as FNOP, and the other empty encodings
	; (memory ones with a displacement that must not run as code).
	fninit
	fld1
	db 0D9h, 0D1h
	fnop
	db 0D9h, 0E2h, 0D9h, 0E7h, 0D9h, 0EFh
	db 0DAh, 0C1h, 0DBh, 0E0h, 0DBh, 0E4h, 0DBh, 0F0h
	db 0DDh, 0F0h, 0DEh, 0D8h, 0DFh, 0C0h, 0DFh, 0E1h
%if MODE32
	db 0D9h, 88h
	dd M(scratch)                   ; D9 /1 [disp32]
	db 0DBh, 0A0h
	dd M(scratch)                   ; DB /4
	db 0DDh, 0A8h
	dd M(scratch)                   ; DD /5
%else
	db 0D9h, 8Fh
	dw M(scratch)                   ; D9 /1 [bx + disp16]
	db 0DBh, 0A6h
	dw M(scratch)                   ; DB /4 [disp16]
	db 0DDh, 0AEh
	dw M(scratch)                   ; DD /5
%endif
	db 0DBh, 0B6h
	dw M(scratch) & 0FFFFh          ; DB /6 [bp + disp16] / [esi + disp32]
%if MODE32
	dw M(scratch) >> 16
%endif
	report_status_tags
	report_st0

	; The unary and constant operations.
	fninit
	fld qword [M(d_a)]
	fchs
	fabs
	ftst
	fnstsw ax
	out PORT, eax
	fxam
	fnstsw ax
	out PORT, eax
	fsqrt
	frndint
	fld1
	fscale
	fxtract
	fpatan
	fldl2t
	fyl2x
	fldlg2
	fyl2xp1
	fsin
	fcos
	fsincos
	fptan
	fprem
	fprem1
	f2xm1
	fnstsw ax
	out PORT, eax
	report_st0
	report_st0
	report_st0

	; Loads and stores of every integer, BCD and 80-bit form, on SS and through ES.
	fninit
	fild word [M(i16)]
	fistp word [M(result)]
	fild dword [M(ints)]
	fist dword [M(result) + 2]
	fistp word [M(result) + 6]
	fild qword [M(i64)]
	fistp qword [M(result) + 8]
	report [M(result)]
	report [M(result) + 4]
	report [M(result) + 8]
	report [M(result) + 12]
	fbld [M(bcd)]
	fld st0
	fbstp [M(result)]
	fld tword [M(t80)]
	fstp tword [M(result) + 10]
	fadd st0, st0
	fist word [M(result) + 20]
	fistp dword [M(result) + 22]
	report [M(result)]
	report [M(result) + 4]
	report [M(result) + 8]
	report [M(result) + 12]
	report [M(result) + 16]
	report [M(result) + 20]
	report [M(result) + 24]
	fld dword [es:M(f_a)]
	fstp qword [es:M(result)]
	report [M(result)]
%if MODE32
	mov ebp, M(f_b)
	fld dword [ebp]                 ; SS by default
	fstp dword [ebp + 4]
	report [M(f_b) + 4]
%else
	mov bp, M(f_b)
	fld dword [bp]                  ; SS by default
	fstp dword [bp + 4]
	report [M(f_b) + 4]
%endif

	; Control word, status word to memory, environment and save image of the mode.
	fninit
	fldcw [M(cw_down)]
	fld dword [M(f_c)]
	frndint
	fistp dword [M(result)]
	report [M(result)]
	fnstcw [M(result)]
	fld1
	fld1
	fnstsw [M(result) + 2]
	report [M(result)]
	fnclex
	fnstenv [M(env)]
	fld1
	fldenv [M(env)]
	report_status_tags
	fldpi
	fnsave [M(image)]
	report_status_tags
	frstor [M(image)]
	report_status_tags
	fnsave [M(image)]
	report [M(image)]
	report [M(image) + 4]
	fldcw [M(cw_default)]
	fninit
%endmacro

start:
	; --- 1a. Real mode ---
	mov ax, cs
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov sp, 0FFF0h
%define MODE32 0
%define IDX si
%define BASE bx
%define SCALE 1
%define M(x) REAL(x)
	fpu_body
%undef M

	; --- 2. A store into the next instruction of its own block ---
	fninit
	fild word [REAL(fldz_bytes)]
	fistp word [REAL(patch)]
patch:
	fld1                            ; becomes FLDZ
	fstp dword [REAL(result)]
	report [REAL(result)]

	; --- 1b. Flat 32-bit protected mode ---
	pm_start_flat REAL(gdt_ptr), REAL(idt_ptr), CODE0, DATA0, STACK0, TSS_SEL
%define MODE32 1
%define IDX esi
%define BASE ebx
%define SCALE 4
%define M(x) LIN(x)
	fpu_body

; --- 3. Paging: FPU operands on absent and read-only pages ---
	cld
	mov edi, PDIR
	mov ecx, 3 * 1024
	xor eax, eax
	rep stosd
	mov dword [PDIR + 4], PTAB1 + 7
	pm_identity PDIR, PTAB0, 1024
	pm_paging_on PDIR
	mov dword [faults], 0

	fninit
	fld qword [LIN(d_a)]
	fst qword [400FFCh]             ; two absent pages, crossing
	fld qword [400FFCh]
	report_st0
	fldpi
	fnsave [402FA0h]                ; the save image over two absent pages
	frstor [402FA0h]
	fnstsw ax
	out PORT, eax
	fld tword [404FFAh]             ; a read over two absent pages (zero frames)
	fstp tword [404FFAh]
	fld1
	fadd dword [406000h]            ; the scratch operand on an absent page
	fst dword [406004h]
	report [406004h]
	fld dword [407FFEh]             ; a push whose load faults: one push
	fnstsw [408000h]
	fnstcw [409FFFh]
	fldcw [409FFFh]
	fnstenv [40AFF8h]
	fldenv [40BFFCh]                ; zero environment: TOP 0, all tags valid
	fninit
	fild dword [LIN(ints)]
	fbstp [40CFF8h]
	fild word [LIN(i16)]
	fistp qword [40DFFCh]
	report [40DFFCh]
	report [40E000h]
	; A read-only page with CR0.WP: the store faults as a protection fault.
	mov dword [PTAB1 + 0Fh * 4], FRAMES + 0F0000h + 5
	mov eax, cr3
	mov cr3, eax
	mov eax, cr0
	or eax, 10000h
	mov cr0, eax
	fld1
	fistp dword [40F000h]
	report [40F000h]
	report [faults]
	report [PTAB1 + 0Fh * 4]
	fnsave [LIN(image)]
	hlt

pf_handler:
	push eax
	push ebx
	mov eax, cr2
	out PORT, eax
	mov eax, [esp + 12]             ; the faulting instruction
	out PORT, eax
	mov eax, [esp + 8]              ; error code
	out PORT, eax
	inc dword [faults]
	mov ebx, cr2
	shr ebx, 12
	and ebx, 3FFh
	test al, 1
	jnz .writable
	mov eax, [next_frame]
	add dword [next_frame], 1000h
	or eax, 7
	mov [PTAB1 + ebx * 4], eax
	jmp .flush
.writable:
	or dword [PTAB1 + ebx * 4], 2
.flush:
	mov eax, cr3
	mov cr3, eax
	pop ebx
	pop eax
	add esp, 4
	iret

int30:
	iret

align 4
pairs:      dd 1.0, 2.0, 3.5, 3.5, 8.0, -8.0, 1.0, 0x7FC00000
f_a:        dd 1.75
f_b:        dd -0.625
            dd 0
f_c:        dd 1234.5
d_a:        dq 2.718281828459045
d_b:        dq -1.5e300
ints:       dd 100000, -7
            dw 300
i16:        dw -12345
i64:        dq -9876543210123
bcd:        db 78h, 56h, 34h, 12h, 90h, 78h, 56h, 34h, 12h, 80h ; -123456789012345678
t80:        dt 3.14159265358979323846
cw_down:    dw 077Fh                 ; round down
cw_default: dw 037Fh
fldz_bytes: dw 0EED9h
scratch:    dd 0
faults:     dd 0
next_frame: dd FRAMES
align 16
result:     times 32 db 0
env:        times 28 db 0
image:      times 108 db 0

tss:
	pm_tss_ring0 STACK0, DATA0
	pm_flat_gdt_table LIN(tss), LIN(gdt)
	pm_pf_int30_idt LIN(pf_handler), LIN(int30), CODE0
idt_end:
	pm_pointer idt_ptr, idt, idt_end, LIN(idt)
