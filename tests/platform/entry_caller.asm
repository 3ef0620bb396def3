; Calls a memory entry point the way generated code does: arguments in EDI, ESI and EDX as
; 32-bit values. The upper halves of the argument registers are filled with junk, which a
; plain System V function with uint32_t parameters must ignore.

section .text

; uint64_t EntryCall3(void* fn, uint32_t a, uint32_t b, uint32_t c)
global EntryCall3
EntryCall3:
	push rbx
	mov rax, rdi
	mov r8, 0xdeadbeef00000000
	mov edi, esi
	or rdi, r8
	mov esi, edx
	or rsi, r8
	mov edx, ecx
	or rdx, r8
	call rax
	pop rbx
	ret

; uint64_t EntryCallPointer(void* fn, uint32_t a, void* destination): the checked reads,
; whose second argument is a host pointer.
global EntryCallPointer
EntryCallPointer:
	push rbx
	mov rax, rdi
	mov r8, 0xdeadbeef00000000
	mov edi, esi
	or rdi, r8
	mov rsi, rdx
	call rax
	pop rbx
	ret

section .note.GNU-stack noalloc noexec nowrite progbits
