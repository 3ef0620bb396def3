; DB E6h and DB E7h on a core: each must reach the #UD handler with the return address on the
; instruction. 16-bit code at 0000:8000; the first dword holds the address of res:
;   res+0, +4: the return IP the handler saw and the address of the instruction, per #UD
;   res+8: how often the handler ran; res+10: FNSTSW AX after one push
; core-compare: run --load {bin}@8000h
; core-compare: state eip 8004
; core-compare: state esp 7000
; core-compare: flagmask FFFFF7EF
	bits 16
	org 0x8000

	dd res
	xor ax, ax
	mov ds, ax
	mov ss, ax
	mov sp, 0x7000
	mov word [6*4], handler
	mov word [6*4 + 2], ax
	fninit
	fld1
	fnstsw ax
	mov [res + 10], ax
site1:	db 0xDB, 0xE6
site2:	db 0xDB, 0xE7
	hlt

handler:			; skips the two-byte instruction after noting its address
	push bp
	mov bp, sp
	mov ax, [bp + 2]
	mov bx, [res + 8]
	shl bx, 2
	mov [res + bx], ax
	add word [bp + 2], 2
	inc word [res + 8]
	pop bp
	iret

	align 4, db 0
res:	dw 0, site1, 0, site2, 0, 0
