; A minimal V86 monitor. Entered at 1000:0000 (loaded at physical 10000h) in real mode, it
; switches to 32-bit protected mode with a TSS whose I/O bitmap denies ports 3D4h-3D7h (and
; every port from 400h up), then runs a V86 task that calls a host service through the
; callback trap and returns to the caller. The #GP handler records what it sees and
; emulates the IN or OUT it finds at the faulting CS:IP by doing it at ring 0.
;
; Inputs at 0000:05F0h: +0 the host service's callback number (word); +2 mode (byte):
;   0 emulate the instruction; 1 never emulate, send the task back into the host service;
;   2 fault without a usable IDT (a triple fault inside the trapped access);
;   3 as 0, with paging on and the page of the callback stubs (F1000h) not present until
;     the #PF handler maps it: the monitor's read of the instruction faults inside the trap.
; Results at 0000:0500h:
;   +00h #GP count (byte)         +02h CS at the fault (word)   +04h IP at the fault (word)
;   +08h EAX at the fault         +0Ch EDX at the fault         +10h the two bytes at CS:IP
;   +14h EAX after the service    +18h EDX after the service    +20h 5Ah once back in V86
;   +1Ch the V86 task's SP after the service (word)    +21h #PF count (byte)
;   +24h CR2 at the page fault
;   +3Fh EEh when another exception came
	bits 16
	org 0
%include "pm.inc"

%define BASE 0x10000
%define LIN(label) (BASE + (label) - start)
%define CODE_SEL 0x08
%define DATA_SEL 0x10
%define TSS_SEL 0x18

%define IN_NUMBER 0x5F0
%define IN_MODE 0x5F2
%define R_COUNT 0x500
%define R_CS 0x502
%define R_IP 0x504
%define R_EAX 0x508
%define R_EDX 0x50C
%define R_BYTES 0x510
%define R_EAX_AFTER 0x514
%define R_EDX_AFTER 0x518
%define R_SP_AFTER 0x51C
%define R_BACK 0x520
%define R_PF_COUNT 0x521
%define R_CR2 0x524
%define PAGE_DIR (BASE + 0x1000)
%define PAGE_TABLE (BASE + 0x2000)
%define STUB_PTE (PAGE_TABLE + 0xF1 * 4)
%define R_OTHER 0x53F

start:
	cli
	mov ax, cs
	mov ds, ax
	mov [rm_sp], sp
	mov [rm_ss], ss
	xor ax, ax
	mov es, ax
	mov ax, [es:IN_NUMBER]
	mov [trap + 2], ax
	o32 lgdt [gdt_desc]
	o32 lidt [idt_desc]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	jmp dword CODE_SEL:LIN(pm32)

	bits 32
pm32:
	mov ax, DATA_SEL
	mov ds, ax
	mov es, ax
	mov ss, ax
	mov fs, ax
	mov gs, ax
	mov esp, LIN(stack0_top)
	mov ax, TSS_SEL
	ltr ax
	cmp byte [IN_MODE], 3
	jne .frame
	; The first 4 MB mapped to themselves for every level, but for the stubs' page.
	mov edi, PAGE_TABLE
	mov eax, 0x007
	mov ecx, 1024
.map:
	stosd
	add eax, 0x1000
	loop .map
	mov dword [STUB_PTE], 0x000F1006
	mov edi, PAGE_DIR
	mov eax, PAGE_TABLE + 0x007
	stosd
	xor eax, eax
	mov ecx, 1023
	rep stosd
	pm_paging_on PAGE_DIR
.frame:
	; The V86 frame: GS, FS, DS, ES, SS, ESP, EFLAGS (VM, IOPL 0, IF 0), CS, EIP.
	push dword 0
	push dword 0
	push dword 0x1000
	push dword 0
	movzx eax, word [LIN(rm_ss)]
	push eax
	movzx eax, word [LIN(rm_sp)]
	push eax
	push dword 0x00020002
	push dword 0x1000
	push dword v86
	iretd

	bits 16
v86:
	mov eax, 0x11223344
	mov edx, 0x5566BEEF
trap:
	db 0xFE, 0x38, 0x00, 0x00   ; the host service (number patched in)
	mov [es:R_EAX_AFTER], eax
	mov [es:R_EDX_AFTER], edx
	mov [es:R_SP_AFTER], sp
	mov byte [es:R_BACK], 0x5A
	retf                        ; onto the caller's stop stub

	bits 32
; Frame after PUSHAD: EAX +28, EDX +20, error code +32, EIP +36, CS +40.
gp_handler:
	pushad
	inc byte [R_COUNT]
	cmp byte [IN_MODE], 1
	je .again
	cmp byte [IN_MODE], 2
	je .triple
	movzx esi, word [esp + 40]
	mov [R_CS], si
	shl esi, 4
	movzx eax, word [esp + 36]
	mov [R_IP], ax
	add esi, eax
	mov eax, [esp + 28]
	mov [R_EAX], eax
	mov edx, [esp + 20]
	mov [R_EDX], edx
	mov cx, [esi]
	mov [R_BYTES], cx
	mov ecx, 1
	mov bl, [esi]
	cmp bl, 0x66
	jne .decode
	inc ecx
	mov bl, [esi + 1]
.decode:
	cmp bl, 0xEE
	je .out8
	cmp bl, 0xEF
	je .out16
	cmp bl, 0xEC
	je .in8
	cmp bl, 0xED
	je .in16
	jmp other
.out8:
	out dx, al
	jmp .done
.out16:
	cmp ecx, 2
	je .out32
	out dx, ax
	jmp .done
.out32:
	out dx, eax
	jmp .done
.in8:
	in al, dx
	mov [esp + 28], al
	jmp .done
.in16:
	cmp ecx, 2
	je .in32
	in ax, dx
	mov [esp + 28], ax
	jmp .done
.in32:
	in eax, dx
	mov [esp + 28], eax
.done:
	add [esp + 36], ecx
	popad
	add esp, 4
	iretd
.triple:
	lidt [LIN(no_idt)]
	ud2
.again:
	mov dword [esp + 36], trap
	mov dword [esp + 40], 0x1000
	popad
	add esp, 4
	iretd

pf_handler:
	push eax
	inc byte [R_PF_COUNT]
	mov eax, cr2
	mov [R_CR2], eax
	mov dword [STUB_PTE], 0x000F1007
	pop eax
	add esp, 4
	iretd

other:
	mov byte [R_OTHER], 0xEE
	jmp $

rm_sp: dw 0
rm_ss: dw 0

	align 8
gdt:
	dq 0
	pm_desc 0, 0xFFFFF, 0x9A, 0xC0           ; flat 32-bit code
	pm_desc 0, 0xFFFFF, 0x92, 0xC0           ; flat data
	pm_desc LIN(tss), tss_end - tss - 1, 0x89, 0 ; available 386 TSS
gdt_end:
	pm_pointer gdt_desc, gdt, gdt_end, LIN(gdt)

idt:
%assign vector 0
%rep 32
%if vector == 13
	pm_gate LIN(gp_handler), CODE_SEL, 0x8E
%elif vector == 14
	pm_gate LIN(pf_handler), CODE_SEL, 0x8E
%else
	pm_gate LIN(other), CODE_SEL, 0x8E
%endif
%assign vector vector + 1
%endrep
idt_end:
	pm_pointer idt_desc, idt, idt_end, LIN(idt)
no_idt:
	dw 0
	dd 0

tss:
	dd 0                        ; link
	dd LIN(stack0_top)          ; ESP0
	dd DATA_SEL                 ; SS0
	times 22 dd 0
	dw 0                        ; trap flag
	dw iomap - tss
iomap:
	times 0x7A db 0
	db 0xF0                     ; ports 3D4h-3D7h denied
	times 0x80 - 0x7B db 0
	db 0xFF
tss_end:

	align 16
stack0:
	times 256 db 0
stack0_top:
