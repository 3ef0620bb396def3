; A triple fault: the IDT holds only vector 0, so INT 21h gives #GP, which cannot be
; delivered (#DF), which cannot be delivered either: the processor shuts down. The bench
; exits with 5 and logs one line.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 1000000
; core-compare: flagmask FFFFF7EF
; core-compare: exit 5
	org 0
	cpu 486
%include "pmode.inc"

bits 16
start:
	enter_pm main, 0F000h
main:
	put 1
	int 21h
	put 2                           ; never reached
	hlt

	std_tables_no_interrupts
