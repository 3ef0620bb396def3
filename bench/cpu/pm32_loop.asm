; 32-bit protected mode without prefixes: the register loop's operations on a flat data
; segment, 2000000 iterations of 8 instructions. Loaded at 10000h, entered at 1000:0000.
BITS 16
ORG 10000h

%define LIN(x) ((x) - $$ + 10000h)
CODE0       equ 08h
DATA0       equ 10h
BUFFER      equ 200000h

start:
	cli
	in al, 92h                    ; A20 on
	or al, 2
	out 92h, al
	mov ax, cs
	mov ds, ax
	lgdt [gdt_ptr - $$]
	mov eax, cr0
	or eax, 1
	mov cr0, eax
	jmp dword CODE0:pm32

BITS 32
pm32:
	mov ax, DATA0
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov esp, 9E000h
	mov eax, 1
	mov ebx, 12345678h
	mov edx, 9ABCDEF0h
	mov esi, BUFFER
	mov ecx, 2000000
.loop:
	add eax, ebx
	xor edx, eax
	rol eax, 3
	mov [esi], eax
	add esi, 4
	and esi, BUFFER + 0FFFFh
	dec ecx
	jnz .loop
	hlt

align 8
gdt:
	dq 0
	dw 0FFFFh, 0
	db 0, 9Ah, 0CFh, 0            ; 08h: flat code
	dw 0FFFFh, 0
	db 0, 92h, 0CFh, 0            ; 10h: flat data
gdt_end:

gdt_ptr:
	dw gdt_end - gdt - 1
	dd LIN(gdt)
