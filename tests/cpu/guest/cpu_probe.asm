; Identifies the processor the way DOS identification utilities do and writes the answer to
; CPU.TXT: the FLAGS bits 12-15 (8086, 286), AC (bit 18) that a 386 cannot toggle, ID (bit
; 21) that only a processor with CPUID can toggle, then CPUID's vendor text and family.
%include "guest.inc"
	org 0x100
	cpu 586
start:
	mov di, text
	; An 8086 keeps FLAGS bits 12-15 set.
	pushf
	pop ax
	and ax, 0x0FFF
	push ax
	popf
	pushf
	pop ax
	and ax, 0xF000
	mov si, name_8086
	cmp ax, 0xF000
	je .last
	; A 286 in real mode keeps bits 12-14 clear.
	pushf
	pop ax
	or ax, 0x7000
	push ax
	popf
	pushf
	pop ax
	mov si, name_286
	test ax, 0x7000
	jz .last
	mov ebx, 1 << 18
	call toggles
	mov si, name_386
	jz .last
	mov si, name_486
	call append
	mov ebx, 1 << 21
	call toggles
	mov si, name_no_cpuid
	jz .last
	mov si, name_cpuid
	call append
	xor eax, eax
	cpuid
	mov [di], ebx
	mov [di + 4], edx
	mov [di + 8], ecx
	add di, 12
	mov si, name_family
	call append
	mov eax, 1
	cpuid
	shr ax, 8
	and al, 0x0F
	add al, '0'
	stosb
	mov si, name_end
.last:
	call append
	; CPU.TXT holds the text.
	mov dx, file_name
	mov si, text
	mov cx, di
	sub cx, si
	call write_file
	jc .fail
	dos_exit 0
.fail:
	dos_exit 1

; ZF clear when POPFD can flip the EFLAGS bits in EBX; the flags are put back.
toggles:
	pushfd
	pop eax
	mov ecx, eax
	xor eax, ebx
	push eax
	popfd
	pushfd
	pop eax
	push ecx
	popfd
	xor eax, ecx
	test eax, ebx
	ret

; Copies the zero-terminated text at SI to DI.
append:
	lodsb
	test al, al
	jz .done
	stosb
	jmp append
.done:
	ret

%include "write_file.inc"

file_name db "CPU.TXT", 0
name_8086 db "8086", 10, 0
name_286 db "286", 10, 0
name_386 db "386", 10, 0
name_486 db "486", 0
name_no_cpuid db ", CPUID install check negative", 10, 0
name_cpuid db ", CPUID ", 0
name_family db " family ", 0
name_end db 10, 0
text:
