; Exact x87 cases as guest code: each entry of the table runs to its HLT and leaves its
; results in res (and in the FPU state), which the test checks. Flat, below 64 KB, so that
; the 16-bit case can address the same data with 16-bit displacements.
; Under the core comparison each case but the two invalid encodings (which have no #UD
; handler here) runs as a case of one state file.
; core-compare: run --load {bin}@8000h
; core-compare: flagmask FFFFF7EF
; core-compare: state esp 7000
; core-compare: state [case fist_32768] | eip @[8] | code32 1 | stack32 1
; core-compare: state [case fist_rounding] | eip @[C] | code32 1 | stack32 1
; core-compare: state [case chop] | eip @[10] | code32 1 | stack32 1
; core-compare: state [case single_fdiv] | eip @[14] | code32 1 | stack32 1
; core-compare: state [case out_of_range] | eip @[18] | code32 1 | stack32 1
; core-compare: state [case prem_steps] | eip @[1C] | code32 1 | stack32 1
; core-compare: state [case prem_by_zero] | eip @[20] | code32 1 | stack32 1
; core-compare: state [case fxam_empty] | eip @[24] | code32 1 | stack32 1
; core-compare: state [case constant_tags] | eip @[28] | code32 1 | stack32 1
; core-compare: state [case nine_pushes] | eip @[2C] | code32 1 | stack32 1
; core-compare: state [case duplicate] | eip @[30] | code32 1 | stack32 1
; core-compare: state [case env32] | eip @[34] | code32 1 | stack32 1
; core-compare: state [case env16] | eip @[38] | code32 0 | stack32 0
; core-compare: state [case save_restore] | eip @[3C] | code32 1 | stack32 1
; core-compare: state [case fldenv_top5] | eip @[40] | code32 1 | stack32 1
; core-compare: state [case detect] | eip @[4C] | code32 1 | stack32 1
; core-compare: state [case save16] | eip @[50] | code32 0 | stack32 0
	bits 32
	org 0x8000

	dd res, (table_end - table) / 4
table:
	dd fist_32768, fist_rounding, chop, single_fdiv, out_of_range, prem_steps, prem_by_zero
	dd fxam_empty, constant_tags, nine_pushes, duplicate, env32, env16, save_restore
	dd fldenv_top5, invalid_db_e6, invalid_db_e7, detect, save16
table_end:

fist_32768:
	fld dword [f32768]
	fist word [res]
	hlt

fist_rounding:
	fld tword [two_and_half]
	fist dword [res]
	fldcw [cw_up]
	fist dword [res + 4]
	hlt

chop:				; RC toward zero: FADD and FIST truncate, FSIN and FLDPI do not
	fldcw [cw_chop]
	fld tword [one]
	fld tword [three_quarter_ulp]
	fadd st0, st1
	fstp tword [res]
	fld tword [two_point_seven]
	fistp dword [res + 10]
	fld tword [sin_arg]
	fsin
	fstp tword [res + 14]
	fldpi
	fstp tword [res + 24]
	hlt

single_fdiv:
	fldcw [cw_single]
	fld1
	fld tword [three]
	fdivp st1, st0
	fstp tword [res]
	hlt

out_of_range:			; FSIN, FSINCOS and FPTAN of 2^64
	fld tword [two_to_64]
	fsin
	fnstsw [res]
	fsincos
	fnstsw [res + 2]
	fptan
	fnstsw [res + 4]
	fstp tword [res + 6]
	hlt

prem_steps:
	fld tword [three]
	fld tword [big]
%assign k 0
%rep 6
	fprem
	fnstsw [res + 2*k]
%assign k k+1
%endrep
	fstp tword [res + 16]
	hlt

prem_by_zero:			; FPREM by zero raises IE; a division by zero records nothing
	fldz
	fld1
	fprem
	fnstsw [res]
	fadd st0, st0
	fnstsw [res + 2]
	fnclex
	fnstsw [res + 4]
	fld1
	fldz
	fdivp st1, st0
	fnstsw [res + 6]
	hlt

fxam_empty:
	fld1
	ffree st0
	fxam
	fnstsw [res]
	hlt

constant_tags:
	fldz
	fld1
	fnstenv [res]
	hlt

nine_pushes:
%rep 8
	fld1
%endrep
	fldz
	fnstsw [res]
	hlt

duplicate:
	fld tword [three]
	fld st0
	fnstsw [res]
	hlt

env32:				; the operand-size prefix does not select the 16-bit form
	fld1
	o16 fnstenv [res]
	hlt

env16:
	bits 16
	fld1
	fnstenv [res]
	hlt
	bits 32

save_restore:
	fldcw [cw_save]
	fld tword [three]
	fld tword [two_and_half]
	fldz
	fcom st0
	fnsave [res]
	fnstsw [res + 110]
	fnstcw [res + 112]
	frstor [res]
	hlt

fldenv_top5:
	fld1
	fld tword [three]
	fldpi
	fninit
	fldenv [env_top5]
	fstp tword [res]
	hlt

invalid_db_e6:
	fld1
	db 0xDB, 0xE6
	hlt

invalid_db_e7:
	db 0xDB, 0xE7
	hlt

save16:				; the 16-bit save image: registers from offset 14, ST(0) first
	bits 16
	fld1
	fldz
	fnsave [res]
	frstor [res]
	hlt
	bits 32

detect:				; the usual presence test of DOS programs
	fninit
	fnstsw [res]
	fnstcw [res + 2]
	hlt

	align 16, db 0
f32768:		dd 32768.0
cw_up:		dw 0x0B7F
cw_chop:	dw 0x0F7F
cw_single:	dw 0x007F
cw_save:	dw 0x0A7F
two_and_half:	dt 2.5
one:		dt 1.0
three_quarter_ulp: dq 0xC000000000000000	; 0.75 * 2^-63
		dw 0x3FFF - 64
two_point_seven: dt 2.7
sin_arg:	dt 0.7
three:		dt 3.0
two_to_64:	dq 0x8000000000000000
		dw 0x403F
big:		dt 1.0e30
env_top5:	dd 0x037F, 0x2800, 0xF3FF, 0, 0, 0, 0
	align 16, db 0
res:	times 128 db 0xAA
