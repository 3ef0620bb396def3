; The protected-mode program with paging on (see integer_pm.asm).
; core-compare: run --load {bin}@10000h --entry 1000:0000 --budget 20000000
%define PAGING
%include "integer_pm.asm"
