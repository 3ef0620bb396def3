; Protected mode with paging for the core figures. Loaded at 10000h and entered at 1000:0000
; in real mode; the dword at 0500h picks the workload and ends at HLT:
;   1: page faults served: 200 rounds of 256 absent pages touched once each, the #PF
;      handler mapping each page (51200 faults);
;   2: ring 3 -> 0 -> 3 round trips: 200000 times INT 30h from CPL 3 to a ring-0 IRETD.
BITS 16
ORG 10000h

%define LIN(x) ((x) - $$ + 10000h)
WORKLOAD    equ 0500h
PDIR        equ 200000h
PTAB        equ 201000h          ; table 0 (identity), table 1 (demand-mapped)
FRAMES      equ 300000h          ; frames of the demand-mapped pages
STACK0      equ 9E000h
STACK3      equ 9D000h
CODE0       equ 08h
DATA0       equ 10h
CODE3       equ 18h | 3
DATA3       equ 20h | 3
TSS_SEL     equ 28h
PAGES       equ 256
ROUNDS      equ 200
TRIPS       equ 200000

start:
	cli
	in al, 92h                    ; A20 on
	or al, 2
	out 92h, al
	mov ax, cs
	mov ds, ax
	lgdt [gdt_ptr - $$]
	lidt [idt_ptr - $$]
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
	mov esp, STACK0
	mov ax, TSS_SEL
	ltr ax
	mov edi, PDIR                 ; directory and both tables cleared
	mov ecx, 3 * 1024
	xor eax, eax
	cld
	rep stosd
	mov dword [PDIR + 0], PTAB + 7
	mov dword [PDIR + 4], PTAB + 1000h + 7
	mov edi, PTAB
	mov eax, 7
	mov ecx, 1024
.identity:
	stosd
	add eax, 1000h
	loop .identity
	mov eax, PDIR
	mov cr3, eax
	mov eax, cr0
	or eax, 80000000h
	mov cr0, eax
	cmp dword [WORKLOAD], 2
	je ring_trips

; --- 1. Page faults ---
	mov edx, ROUNDS
.round:
	mov edi, PTAB + 1000h         ; every page of table 1 absent again
	mov ecx, PAGES
	xor eax, eax
	rep stosd
	mov eax, cr3
	mov cr3, eax
	mov edi, 400000h
	mov ecx, PAGES
.touch:
	mov [edi], ecx
	add edi, 1000h
	loop .touch
	dec edx
	jnz .round
	hlt

pf_handler:                       ; maps CR2's page of table 1 onto its frame
	push eax
	push ebx
	mov eax, cr2
	shr eax, 12
	and eax, 3FFh
	mov ebx, eax
	shl ebx, 12
	add ebx, FRAMES + 7
	mov [PTAB + 1000h + eax * 4], ebx
	pop ebx
	pop eax
	add esp, 4                    ; the error code
	iretd

; --- 2. Ring round trips ---
ring_trips:
	push DATA3
	push STACK3
	push 2                        ; EFLAGS
	push CODE3
	push ring3
	iretd
ring3:
	mov ecx, TRIPS
.trip:
	int 30h
	dec ecx
	jnz .trip
	int 31h

int30:
	iretd
int31:                            ; the end, at CPL 0
	hlt

align 8
gdt:
	dq 0
	dw 0FFFFh, 0
	db 0, 9Ah, 0CFh, 0            ; 08h: ring-0 code
	dw 0FFFFh, 0
	db 0, 92h, 0CFh, 0            ; 10h: ring-0 data
	dw 0FFFFh, 0
	db 0, 0FAh, 0CFh, 0           ; 18h: ring-3 code
	dw 0FFFFh, 0
	db 0, 0F2h, 0CFh, 0           ; 20h: ring-3 data
	dw 67h, LIN(tss) & 0FFFFh
	db (LIN(tss) >> 16) & 0FFh, 89h, 0, LIN(tss) >> 24   ; 28h: the TSS
gdt_end:

gdt_ptr:
	dw gdt_end - gdt - 1
	dd LIN(gdt)

%macro GATE 2                     ; handler, type byte
	dw LIN(%1) & 0FFFFh, CODE0
	db 0, %2
	dw LIN(%1) >> 16
%endmacro

align 8
idt:
	times 14 dq 0
	GATE pf_handler, 8Eh          ; 14: #PF
	times 30h - 15 dq 0
	GATE int30, 0EEh              ; 30h, 31h: from ring 3
	GATE int31, 0EEh
idt_end:

idt_ptr:
	dw idt_end - idt - 1
	dd LIN(idt)

align 4
tss:
	dd 0
	dd STACK0, DATA0              ; ESP0, SS0
	times 22 dd 0
	dw 0, 104                     ; I/O map base beyond the limit
