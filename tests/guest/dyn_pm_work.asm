; A .COM that enters protected mode itself: 32-bit integer, string and x87 work there, then
; back to real mode and the results to RESULT.TXT as hex, 16 bytes a line. Interrupts stay
; off while in protected mode.
bits 16
org 100h
%include "pm.inc"

start:
	cli
	in al, 92h                      ; A20 on
	or al, 2
	out 92h, al
	mov [real_ptr + 2], cs
	mov [saved_sp], sp
	mov [saved_ss], ss
	xor eax, eax
	mov ax, cs
	shl eax, 4
	mov di, gdt + 08h
	call pm_set_base
	mov di, gdt + 10h
	call pm_set_base
	mov di, gdt + 18h
	call pm_set_base
	mov di, gdt + 20h
	call pm_set_base
	add eax, gdt
	mov [gdt_ptr + 2], eax
	lgdt [gdt_ptr]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	jmp dword 08h:pm32

bits 32
pm32:
	mov ax, 10h
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, stack_top
	cld
	mov edi, results
	; Integer work with 32-bit addressing.
	mov esi, numbers
	mov ecx, 8
	xor ebx, ebx
.mixed:
	lodsd
	add ebx, eax
	imul ebx, eax
	ror ebx, 5
	xor ebx, ecx
	loop .mixed
	mov eax, ebx
	stosd
	mov eax, 0FEDCBA98h
	mov edx, 1234h
	mov ecx, 0ABCDEh
	div ecx
	stosd
	mov eax, edx
	stosd
	mov eax, 87654321h
	mov ecx, 1000
.steps:
	lea eax, [eax + eax * 4 + 3]
	bswap eax
	loop .steps
	stosd
	push eax
	push dword 12345678h
	pop edx
	pop eax
	xchg eax, edx
	stosd
	mov eax, edx
	stosd
	; Strings: REP MOVSD and a checksum.
	push edi
	mov esi, numbers
	mov edi, buffer
	mov ecx, 8
	rep movsd
	mov eax, 0A5A5A5A5h
	mov ecx, 4
	rep stosd
	pop edi
	mov esi, buffer
	mov ecx, 12
	xor edx, edx
.sum:
	lodsd
	add edx, eax
	rol edx, 7
	loop .sum
	mov eax, edx
	stosd
	; x87.
	fninit
	fild dword [numbers + 4]
	fmul qword [val_c]
	fsqrt
	fstp qword [edi]
	add edi, 8
	fldpi
	fidiv dword [numbers + 8]
	fistp dword [edi]
	add edi, 4
	mov [result_end], edi
	; Back to real mode through the 16-bit segments.
	jmp 18h:pm16

bits 16
pm16:
	mov ax, 20h
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	jmp far [real_ptr]
real:
	mov ax, cs
	mov ds, ax
	mov es, ax
	mov ss, [saved_ss]
	mov sp, [saved_sp]
	sti

	; The results as hex lines.
	mov cx, [result_end]
	sub cx, results
	mov si, results
	mov di, text_out
	mov dx, name
	call write_hex_file
	mov ax, 4C00h
	int 21h

%include "hex_file.inc"

	pm_set_base_routine

align 8
gdt:
	dq 0
	pm_desc 0, 0FFFFh, 9Ah, 40h     ; 08h: 32-bit code, base set at run time
	pm_desc 0, 0FFFFh, 92h, 40h     ; 10h: 32-bit data
	pm_desc 0, 0FFFFh, 9Ah, 0       ; 18h: 16-bit code
	pm_desc 0, 0FFFFh, 92h, 0       ; 20h: 16-bit data
gdt_end:
gdt_ptr:  dw gdt_end - gdt - 1
	dd 0
real_ptr: dw real, 0
saved_sp: dw 0
saved_ss: dw 0
result_end: dd 0
name:     db "RESULT.TXT", 0
numbers:  dd 7, -3, 100000, -2147483648, 2147483647, 12, -1, 5
val_c:    dq 1.5e3
buffer:   times 12 dd 0
results:  times 64 db 0
	times 256 db 0
stack_top:
text_out:
