; Instructions with six prefixes, as a 486 runs them (loaded at 10000h, entered at
; 1000:0000; results to port E9h, compared with six_prefixes.expected). Repeated prefixes
; count once, and of several segment overrides the last one counts.
;   1. 3E 3E 66 66 67 67 8B 03: MOV EAX,[DS:EBX]
;   2. 26 64 66 67 2E 36 8B 03: MOV EAX,[SS:EBX]
;   3. F3 66 67 26 2E 3E A5: REP MOVSD with ECX, ESI and EDI, the source in DS
; core-compare: run --load {bin}@10000h --entry 1000:0000
	org 0
	cpu 486

start:
	mov ax, 3000h
	mov ds, ax
	mov ax, 4000h
	mov es, ax
	mov ax, 5000h
	mov ss, ax
	mov sp, 0FFFEh
	mov ax, 6000h
	mov fs, ax
	cld
	; Distinct dwords at offset 100h of each segment: DS 11111111h ... the source of the copy
	; at DS:200h.
	mov dword [100h], 11111111h
	mov dword [es:100h], 22222222h
	mov dword [ss:100h], 33333333h
	mov dword [fs:100h], 44444444h
	mov dword [200h], 0A1A2A3A4h
	mov dword [204h], 0B1B2B3B4h
	mov dword [208h], 0C1C2C3C4h
	mov ebx, 100h

	db 3Eh, 3Eh, 66h, 66h, 67h, 67h
	mov ax, [bp + di]             ; 8B 03: [EBX] under 67h
	out 0E9h, eax                 ; 11111111h

	db 26h, 64h, 66h, 67h, 2Eh, 36h
	mov ax, [bp + di]             ; 8B 03: [EBX] under 67h
	out 0E9h, eax                 ; 33333333h

	mov ecx, 3
	mov esi, 200h
	mov edi, 300h
	db 0F3h, 66h, 67h, 26h, 2Eh, 3Eh
	movsw                         ; A5: MOVSD under 66h
	mov eax, ecx
	out 0E9h, eax                 ; 0
	mov eax, esi
	out 0E9h, eax                 ; 20Ch
	mov eax, edi
	out 0E9h, eax                 ; 30Ch
	mov eax, [es:300h]
	out 0E9h, eax                 ; A1A2A3A4h
	mov eax, [es:304h]
	out 0E9h, eax                 ; B1B2B3B4h
	mov eax, [es:308h]
	out 0E9h, eax                 ; C1C2C3C4h

	mov al, 0FFh
	out 0E9h, al
	hlt
