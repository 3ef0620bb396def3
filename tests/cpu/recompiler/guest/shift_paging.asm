; The protected-mode program of shift_pm.asm with paging on: the memory operands lie on two
; linear pages mapped to frames apart, the dwords across their border.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF72A
%define PAGING
%include "shift_pm.asm"
