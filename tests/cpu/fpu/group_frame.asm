; One group of x87 instructions (the file named by BODY), built twice from the same source:
; with GUEST defined as a flat 32-bit guest program at ORG, otherwise as a 64-bit host
; function (RUN) that executes the same instructions natively. In 64-bit code the memory
; operands are RIP-relative with the same encoding as the guest's absolute ones.
;
; Data layout (both builds), from case_data:
;   +0    the status word stored last (FNSTSW)
;   +16   the FNSAVE image (108 bytes, 32-bit form)
;   +128  cc: 64 status words the body stores on the way (FNSTSW [cc + 2*k])
;   +256  images: 24 save images the body stores on the way (FNSAVE [images + 108*k])
;   +2848 the body's own operands and results
; The prologue fills every register with 1.0 before the last FNINIT, so that even empty
; registers hold the same bits in both runs and the images compare register for register.
; The guest build starts with two dwords (case_data, case_data_end); code follows them.
; Bodies use only x87 instructions with [label] operands, no jumps: unroll with %rep.

; core-compare: run --load {bin}@10000h
; core-compare: state eip 10008
; core-compare: state esp 7000
; core-compare: state code32 1
; core-compare: state stack32 1
; core-compare: flagmask FFFFF7EF

%ifdef GUEST
	bits 32
	org ORG
	section .text
	dd case_data, case_data_end
%else
	bits 64
	default rel
	global RUN, case_data, case_data_end
	section .note.GNU-stack noalloc noexec nowrite progbits
	section .text
RUN:
%endif
	fninit
%rep 8
	fld1
%endrep
	fninit

	section .data align=16
case_data:
fpu_status:	dw 0
	align 16, db 0
fpu_image:	times 108 db 0
	align 128, db 0
cc:	times 64 dw 0
images:	times 24*108 db 0

	section .text
%include BODY

	section .text
	fnstsw [fpu_status]
	fnsave [fpu_image]
%ifdef GUEST
	hlt
%else
	ret
%endif

	section .data
	align 16, db 0
case_data_end:
