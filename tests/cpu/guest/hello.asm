; The smallest test-bench program: one byte to the debug port, then HLT.
	org 0
	mov ax, 1234h
	out 0E9h, al
	hlt
