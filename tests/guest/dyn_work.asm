; Integer, string and x87 work whose results go to RESULT.TXT as hex, 16 bytes a line: the
; file must come out the same under every CPU core.
bits 16
org 100h
start:
	cld
	mov di, results

	; Integer: a checksum loop, division, multiplication, shifts and BCD.
	xor eax, eax
	mov ecx, 1000
	mov ebx, 12345h
.sum:
	imul ebx, ebx, 69069
	add ebx, 1
	add eax, ebx
	rol eax, 3
	xor eax, ecx
	adc eax, 0
	loop .sum
	stosd
	mov eax, 0DEADBEEFh
	xor edx, edx
	mov ecx, 12345
	div ecx
	stosd
	mov eax, edx
	stosd
	mov ax, -1234
	cwd
	mov bx, 77
	idiv bx
	stosw
	mov ax, dx
	stosw
	mov eax, 80000001h
	shld eax, ebx, 7
	stosd
	mov ax, 1234h
	shr ax, 3
	rcl ax, 5
	stosw
	mov al, 59h
	add al, 38h
	daa
	stosb
	mov eax, 0FFFFFFF0h
	add eax, 20h
	pushf
	pop ax
	and ax, 8D5h
	stosw
	mov si, numbers
	mov cx, 8
	xor ebx, ebx
.mixed:
	lodsw
	movsx edx, ax
	add ebx, edx
	imul ebx, edx
	sar ebx, 1
	loop .mixed
	mov eax, ebx
	stosd

	; Strings: copy, fill, checksum, compare and scan.
	push di
	mov si, text
	mov di, buffer
	mov cx, text_end - text
	rep movsb
	mov al, '*'
	mov cx, 8
	rep stosb
	mov si, buffer + 4
	mov di, buffer + 40
	mov cx, 6
	rep movsw
	pop di
	mov si, buffer
	mov cx, 64
	xor bx, bx
.sum_bytes:
	lodsb
	add bl, al
	rol bx, 1
	loop .sum_bytes
	mov ax, bx
	stosw
	push di
	mov byte [buffer + 9], '#'
	mov si, text
	mov di, buffer
	mov cx, text_end - text
	repe cmpsb
	mov ax, cx
	pop di
	stosw
	push di
	mov di, text
	mov al, 'q'
	mov cx, text_end - text
	repne scasb
	mov ax, cx
	pop di
	stosw

	; x87: arithmetic, a square root, a logarithm and the status word.
	fninit
	fild dword [val_a]
	fidiv word [val_b]
	fsqrt
	fldpi
	fmulp st1, st0
	fst qword [di]
	add di, 8
	fistp dword [di]
	add di, 4
	fld1
	fld qword [val_c]
	fyl2x
	fstp tword [di]
	add di, 10
	fld dword [val_d]
	fcom qword [val_c]
	fnstsw ax
	stosw
	fstp st0
	fnstcw [di]
	add di, 2

	; The results as hex lines.
	mov cx, di
	sub cx, results
	mov si, results
	mov di, text_out
	mov dx, name
	call write_hex_file
	mov ax, 4C00h
	int 21h

%include "hex_file.inc"
name:    db "RESULT.TXT", 0
text:    db "The quick brown fox jumps over the lazy dog"
text_end:
numbers: dw 7, -3, 1000, -32768, 32767, 12, -1, 5
val_a:   dd 1234567
val_b:   dw 89
val_c:   dq 1.5e3
val_d:   dd 2.5
buffer:  times 64 db 0
results: times 128 db 0
text_out:
