; A VCPI client (a .COM program under DOS, or a flat binary in the test harness): with the
; low 16 MB of extended memory held by an XMS block and an EMS handle mapped into the frame,
; it takes the protected-mode interface, switches to its own tables with paging on, draws on
; B800h, writes the frame through its page table and comes back through the entry; then it
; runs on in virtual-8086 mode under the monitor. Records of three words (AX, BX, DX) at
; 0000:0500h + 6 * n:
;   0: DE00h CX=1 in real mode          1: DE00h CX=0 DI=12h
;   2: DE01h (BX = DI advance, DX = high word of entry FFh)
;   3: AX = low word of entry FFh, BX = entries E0h-EFh equal to DE06h | 67h, DX = 1 when
;      DE06h E0h lies above 16 MB
;   4: after the round trip: AX = B800:0000, BX = DE03h through the entry (low word),
;      DX = 1 when E000:0000 holds what was written through the page table
;   5: AX after INT 21h AH=09h and AH=19h, BX = 1 when CS is the program's, DX = PE from SMSW
;   6: DE00h CX=5 in virtual-8086 mode
;   7-9: IN EAX,DX and OUT DX,EAX on ports 1000h, 9AECh, FFFFh (AX, BX = EAX; DX = 1 after),
;        none of them claimed (9AE8h next to it belongs to the 2D engine)
;   10: LGDT: AX = INT 0Dh handler runs, BX = 5A5Ah when the run went on
;   11: DE05h on a page of an XMS block (BX = XMS free KB, DX = 1 when unchanged after)
;   12: AX = 1 when the block's checksum is unchanged   13: DE05h EDX=FFFFF000h
;   14: AX = DE04h, BX = DE05h of that page, DX = DE05h of it again
;   15: DE06h CX=100h (AX), DE06h CX=E5h with slot 1 unmapped (BX)   16: DE0Ah
;   17: AX = ESP after the call of the entry less the ESP before (0: a plain far return)
	bits 16
	org ORG
%include "pm.inc"
start:
	push cs
	pop ds
	xor di, di
	; the XMS entry and a block over the low 16 MB
	mov ax, 0x4310
	int 0x2f
	mov [xms], bx
	mov [xms + 2], es
	mov ah, 0x09
	mov dx, 15296
	call far [xms]
	mov [big], dx
	; an EMS handle of four pages, all mapped
	mov ah, 0x43
	mov bx, 4
	int 0x67
	mov [ems_handle], dx
	xor bx, bx
.map:
	mov ax, 0x4400
	add al, bl
	mov dx, [ems_handle]
	int 0x67
	inc bx
	cmp bx, 4
	jb .map

	mov ax, 0xde00
	mov cx, 1
	push di
	xor di, di
	int 0x67
	pop di
	call store
	mov ax, 0xde00
	xor cx, cx
	push di
	mov di, 0x12
	int 0x67
	pop di
	call store

	; the page directory and table on 4 KB boundaries past the program
	mov eax, cs
	shl eax, 4
	mov [linear_base], eax
	add eax, buffers + 0xfff
	and eax, 0xfffff000
	mov [directory], eax
	add eax, 0x1000
	mov [page_table], eax
	mov eax, [directory]
	call linear_es_bx
	push di
	mov di, bx
	xor eax, eax
	mov cx, 1024
	rep stosd
	pop di
	mov edx, [page_table]
	or edx, 7
	mov [es:bx], edx
	; DE01h: the table at ES:0, the descriptors into the GDT
	mov eax, [page_table]
	call linear_es_bx
	push di
	xor di, di
	mov si, gdt + 8
	mov ax, 0xde01
	int 0x67
	mov [entry_offset], ebx
	mov bx, di
	pop di
	mov dx, [es:0xff * 4 + 2]
	call store
	mov ax, [es:0xff * 4]
	; entries E0h-EFh against DE06h
	xor bx, bx
	mov cx, 0xe0
.frame:
	push cx
	mov ax, 0xde06
	int 0x67
	or edx, 0x67
	mov si, cx
	shl si, 2
	cmp edx, [es:si]
	jne .differs
	inc bx
.differs:
	pop cx
	inc cx
	cmp cx, 0xf0
	jb .frame
	mov cx, 0xe0
	mov ax, 0xde06
	int 0x67
	shr edx, 24
	setnz dl
	movzx dx, dl
	mov ax, [es:0xff * 4]
	call store

	; the own descriptors: code and data at the program, the TSS
	mov eax, [linear_base]
	mov bx, gdt + 0x20
	call set_base
	mov bx, gdt + 0x28
	call set_base
	add eax, tss
	mov bx, gdt + 0x38
	call set_base
	mov eax, [linear_base]
	add eax, gdt
	mov [gdtr + 2], eax
	mov eax, [directory]
	mov [switch], eax
	mov eax, [linear_base]
	add eax, gdtr
	mov [switch + 4], eax
	mov eax, [linear_base]
	add eax, idtr
	mov [switch + 8], eax
	mov [real_sp], sp
	mov [real_cs], cs
	mov esi, [linear_base]
	add esi, switch
	mov ax, 0xde0c
	int 0x67
	hlt                            ; not reached

pm_entry:
	mov ax, 0x28
	mov ds, ax
	mov ss, ax
	mov esp, pm_stack_top
	mov ax, 0x30
	mov es, ax
	mov word [es:dword 0xb8000], 0x1f50
	mov dword [es:dword 0xe0000], 0x12345678
	mov ax, 0xde03
	o32 call far [entry_offset]
	mov [pm_free], dx
	mov [pm_sp], esp
	movzx eax, word [real_cs]
	push eax                       ; GS
	push eax                       ; FS
	push eax                       ; DS
	push eax                       ; ES
	push eax                       ; SS
	movzx eax, word [real_sp]
	push eax                       ; ESP
	push dword 0                   ; EFLAGS
	movzx eax, word [real_cs]
	push eax                       ; CS
	push dword back                ; EIP
	mov ax, 0xde0c
	o32 call far [entry_offset]
	hlt                            ; not reached

back:
	mov di, 4 * 6
	push word 0xb800
	pop es
	mov ax, [es:0]
	mov bx, [pm_free]
	push word 0xe000
	pop es
	xor dx, dx
	cmp dword [es:0], 0x12345678
	jne .frame_differs
	inc dx
.frame_differs:
	call store
	mov ah, 0x09
	mov dx, message
	int 0x21
	mov ah, 0x19
	int 0x21
	xor bx, bx
	mov cx, cs
	cmp cx, [real_cs]
	jne .other_cs
	inc bx
.other_cs:
	smsw dx
	and dx, 1
	call store
	mov ax, 0xde00
	mov cx, 5
	push di
	xor di, di
	int 0x67
	pop di
	call store

	mov dx, 0x1000
	call ports
	mov dx, 0x9aec
	call ports
	mov dx, 0xffff
	call ports

	; LGDT faults in virtual-8086 mode and reaches the program's INT 0Dh handler
	push word 0
	pop es
	mov eax, [es:0x0d * 4]
	mov [old_int0d], eax
	mov word [es:0x0d * 4], int0d
	mov [es:0x0d * 4 + 2], cs
	xor bx, bx
	lgdt [gdtr]
	mov bx, 0x5a5a
	mov eax, [old_int0d]
	mov [es:0x0d * 4], eax
	mov ax, [gp_count]
	call store

	; DE05h on a page of an XMS block is refused and the block stays as it was
	mov ah, 0x09
	mov dx, 64
	call far [xms]
	mov [small], dx
	mov [to_block + 10], dx
	mov [from_block + 4], dx
	mov [to_block + 8], ds
	mov [from_block + 14], ds
	mov si, to_block
	mov ah, 0x0b
	call far [xms]
	mov dx, [small]
	mov ah, 0x0c
	call far [xms]
	shl edx, 16
	mov dx, bx
	add edx, 0x1000
	push edx
	mov ah, 0x08
	call far [xms]
	mov [free_before], dx
	pop edx
	mov ax, 0xde05
	int 0x67
	push ax
	mov ah, 0x08
	call far [xms]
	mov bx, [free_before]
	cmp dx, bx
	mov dx, 0
	jne .free_changed
	inc dx
.free_changed:
	pop ax
	call store
	mov si, from_block
	mov ah, 0x0b
	call far [xms]
	mov si, pattern
	mov cx, 64
	xor ax, ax
.compare:
	cmp byte [si + copy_back - pattern], al
	jne .differs2
	inc al
	inc si
	loop .compare
	mov ax, 1
	jmp .compared
.differs2:
	xor ax, ax
.compared:
	call store
	mov edx, 0xfffff000
	mov ax, 0xde05
	int 0x67
	call store
	mov ax, 0xde04
	int 0x67
	push ax
	push edx
	mov ax, 0xde05
	int 0x67
	mov bx, ax
	pop edx
	mov ax, 0xde05
	int 0x67
	mov dx, ax
	pop ax
	call store
	mov cx, 0x100
	mov ax, 0xde06
	int 0x67
	push ax
	mov ax, 0x4401
	mov bx, 0xffff
	mov dx, [ems_handle]
	int 0x67
	mov cx, 0xe5
	mov ax, 0xde06
	int 0x67
	mov bx, ax
	pop ax
	call store
	mov ax, 0xde0a
	int 0x67
	mov dx, cx
	call store
	mov eax, [pm_sp]
	sub eax, pm_stack_top
	call store

	; give everything back
	mov dx, [small]
	mov ah, 0x0d
	call far [xms]
	mov dx, [small]
	mov ah, 0x0a
	call far [xms]
	mov dx, [big]
	mov ah, 0x0a
	call far [xms]
	mov ah, 0x45
	mov dx, [ems_handle]
	int 0x67
	jmp finish

%include "driver_finish.inc"

; IN EAX,DX then OUT DX,EAX on port DX; a record of EAX and 1.
ports:
	in eax, dx
	out dx, eax
	mov bx, ax
	shr eax, 16
	xchg ax, bx
	mov dx, 1
	jmp store

int0d:
	push bp
	mov bp, sp
	add word [bp + 2], 5           ; LGDT [disp16] is five bytes
	inc word [cs:gp_count]
	pop bp
	iret

; ES:BX = the linear address EAX (below 1 MB).
linear_es_bx:
	push eax
	mov bx, ax
	and bx, 0xf
	shr eax, 4
	mov es, ax
	pop eax
	ret

; The base EAX into the descriptor at DS:BX.
set_base:
	mov [bx + 2], ax
	ror eax, 16
	mov [bx + 4], al
	mov [bx + 7], ah
	ror eax, 16
	ret

%include "driver_store.inc"

message: db "VCPI client back in virtual-8086 mode", 13, 10, "$"
xms: dd 0
big: dw 0
small: dw 0
ems_handle: dw 0
free_before: dw 0
gp_count: dw 0
old_int0d: dd 0
pm_free: dw 0
pm_sp: dd 0
real_cs: dw 0
real_sp: dw 0
linear_base: dd 0
directory: dd 0
page_table: dd 0
entry_offset: dd 0
	dw 0x08
	align 8
gdt:
	dq 0
	dq 0, 0, 0                     ; the three VCPI descriptors
	pm_desc 0, 0xffff, 0x9a, 0     ; 20h: code at the program (base set at run time)
	pm_desc 0, 0xffff, 0x92, 0     ; 28h: data at the program (base set at run time)
	pm_desc 0, 0xfffff, 0x92, 0xc0 ; 30h: flat data
	pm_desc 0, 0x67, 0x89, 0       ; 38h: TSS (base set at run time)
gdt_end:
	pm_pointer gdtr, gdt, gdt_end, 0
	pm_pointer idtr, 0, 1, 0       ; an empty IDT
; CR3, GDTR and IDTR addresses, LDTR, TR, EIP, CS
switch: dd 0, 0, 0
	dw 0, 0x38
	dd pm_entry
	dw 0x20
; XMS moves of 64 bytes: into the block and back to copy_back
to_block: dd 64
	dw 0
	dw pattern, 0
	dw 0
	dd 0
from_block: dd 64
	dw 0
	dd 0
	dw 0
	dw copy_back, 0
pattern:
%assign i 0
%rep 64
	db i
%assign i i + 1
%endrep
copy_back: times 64 db 0
tss: times 104 db 0
	times 256 db 0
pm_stack_top:
buffers:
