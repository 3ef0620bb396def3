; Prologue of the fuzz driver's protected-mode cases: from a .COM in real mode it builds a flat
; GDT (code and data of base 0, limit 4 GB) and an IDT whose 256 gates all lead to one handler,
; enters 32-bit protected mode at ring 0 (with paging on when PAGING is defined: the first 4 MB
; mapped one to one, their top megabyte not present) and jumps into the random bytes appended
; after this prologue. The handler takes every exception and interrupt: it restores the
; segments and the stack and enters the random bytes again at another offset, up to
; RESTARTS times, then halts for good.
	org 100h
	bits 16
%include "pm.inc"

%define BLOB_SIZE 4096
%define RESTARTS  64
%define PAGE_DIR  200000h
%define PAGE_TAB  201000h

start:
	cli
	mov ax, cs
	mov ds, ax
	movzx ebx, ax
	shl ebx, 4                      ; linear base of the program
	lea eax, [ebx + gdt]
	mov [gdtr + 2], eax
	lea eax, [ebx + idt]
	mov [idtr + 2], eax
	lea eax, [ebx + handler]
	mov di, idt
	mov cx, 256
.gate:	mov [di], ax
	mov word [di + 2], 8
	mov word [di + 4], 8E00h
	ror eax, 16
	mov [di + 6], ax
	ror eax, 16
	add di, 8
	loop .gate
	lea eax, [ebx + pm32]
	mov [far_target], eax
	in al, 92h                      ; A20 on
	or al, 2
	and al, 0FEh
	out 92h, al
	lgdt [gdtr]
	lidt [idtr]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	jmp dword far [far_target]

	bits 32
pm32:
	mov ax, 10h
	mov ds, ax
	mov es, ax
	mov fs, ax
	mov gs, ax
	mov ss, ax
	lea esp, [ebx + stack_top]
%ifdef PAGING
	mov edi, PAGE_DIR
	xor eax, eax
	mov ecx, 2048
	rep stosd
	pm_identity PAGE_DIR, PAGE_TAB, 768
	pm_paging_on PAGE_DIR
	jmp .paged
.paged:
%endif
	lea eax, [ebx + blob]
	jmp enter

handler:
	call .here
.here:	pop ebp
	sub ebp, .here                  ; linear base again
	mov ax, 10h
	mov ds, ax
	mov es, ax
	mov fs, ax
	mov gs, ax
	mov ss, ax
	lea esp, [ebp + stack_top]
	inc dword [ebp + restarts]
	cmp dword [ebp + restarts], RESTARTS
	ja .stop
	mov eax, [ebp + restarts]
	imul eax, eax, 389
	and eax, BLOB_SIZE - 1
	lea eax, [ebp + blob + eax]
	jmp enter
.stop:	cli
	hlt
	jmp .stop

enter:                                  ; eax = where to start
	xor ecx, ecx
	xor edx, edx
	xor esi, esi
	xor edi, edi
	xor ebp, ebp
	jmp eax

	align 4
restarts:	dd 0
far_target:	dd 0
		dw 8
gdtr:		dw gdt_end - gdt - 1
		dd 0
idtr:		dw 256 * 8 - 1
		dd 0
	align 8
gdt:	dq 0
	pm_desc 0, 0FFFFFh, 9Ah, 0C0h
	pm_desc 0, 0FFFFFh, 92h, 0C0h
gdt_end:
idt:	times 256 * 8 db 0
	times 512 db 0
stack_top:
blob:
