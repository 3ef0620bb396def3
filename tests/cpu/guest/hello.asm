; The smallest test-bench program: one byte to the debug port, then HLT.
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
	mov ax, 1234h
	out 0E9h, al
	hlt
