; Real-mode routines and page-fault handlers for the paging tests. The test maps the low
; 4 MB through a directory at 2000h and one table at 3000h, loads this blob at 4000h (CS
; 0400h), points vector 14 at one of the handlers and enters one of the routines, which end
; at HLT. Offsets are fixed: the test names them.
BITS 16
ORG 0

copy:                           ; 00h: REP MOVSD of ECX dwords from DS:ESI to ES:EDI
	cld
	a32 rep movsd
	hlt

	times 10h-($-$$) db 0x90
write_dword:                    ; 10h: one dword store at ES:EDI
	mov [es:edi], eax
	hlt

	times 20h-($-$$) db 0x90
read_dword:                     ; 20h: one dword load from DS:ESI
	mov eax, [ds:esi]
	hlt

	times 30h-($-$$) db 0x90
touch_pde1:                     ; 30h: a read in the second 4 MB (directory entry 1)
	mov eax, [ds:esi]
	hlt

	times 40h-($-$$) db 0x90
fix_pte:                        ; 40h: makes the table entry of CR2's page present
	push eax
	push ds
	xor ax, ax
	mov ds, ax
	mov eax, cr2
	mov [cs:last_cr2], eax
	shr eax, 12
	and eax, 3FFh
	or dword [eax*4 + 3000h], 1
	inc word [cs:fault_count]
	pop ds
	pop eax
	iret

	times 80h-($-$$) db 0x90
never_fix:                      ; 80h: returns without changing anything
	inc word [cs:fault_count]
	iret

	times 0A0h-($-$$) db 0x90
fault_again:                    ; A0h: faults itself on every entry (page C0h is absent)
	inc word [cs:fault_count]
	push ds
	push 0C000h
	pop ds
	mov al, [0]
	pop ds
	iret

	times 0C0h-($-$$) db 0x90
fix_pde1:                       ; C0h: points directory entry 1 at the table of the low 4 MB
	push ds
	push eax
	xor ax, ax
	mov ds, ax
	mov eax, cr2
	mov [cs:last_cr2], eax
	mov dword [2004h], 3007h
	inc word [cs:fault_count]
	pop eax
	pop ds
	iret

	times 100h-($-$$) db 0
fault_count: dw 0               ; 100h
	dw 0
last_cr2: dd 0                  ; 104h
