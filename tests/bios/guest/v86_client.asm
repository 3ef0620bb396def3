; Interrupts and faults under the VCPI monitor (a flat binary for the driver harness): the
; program enters virtual-8086 mode under the driver's tables (vcpi_v86.inc). Its INT 0Dh
; handler tells IRQ 5 (in service at the master controller) from a #GP, which it skips. The test raises
; IRQ 5 twice: first while the program sits in HLT, then while it loops. Records of three
; words (AX, BX, DX) at 0000:0500h + 6 * n:
;   0: after the HLT: AX = handler runs, BX = IP the handler returned to, DX = the IP after HLT
;   1: after the loop: AX = handler runs, BX = 1 when the IP lay in the loop, DX = IRQs seen
;   2: after LGDT: AX = handler runs, BX = IRQs seen, DX = 5A5Ah when the run went on
;   3: IN EAX,DX from port FFFFh: AX = handler runs, BX and DX = EAX
;   4: MOV EAX,CR0 then MOV CR0,EAX with PE clear: AX = handler runs, BX = CR0, DX = PE after
;   5: AX = PE from SMSW, BX = the interrupt mask as it was put back
	bits 16
	org ORG
start:
	push cs
	pop ds
	call enter_v86
	xor di, di
	push word 0
	pop es
	mov eax, [es:0x0d * 4]
	mov [old_int0d], eax
	mov word [es:0x0d * 4], int0d
	mov [es:0x0d * 4 + 2], cs
	in al, 0x21
	mov [old_mask], al
	mov al, 0xdf                   ; only IRQ 5
	out 0x21, al
	sti
	hlt
after_hlt:
	mov ax, [count]
	mov bx, [seen_ip]
	mov dx, after_hlt
	call store
.wait:
	cmp word [count], 2
	jb .wait
.waited:
	xor bx, bx
	mov ax, [seen_ip]
	cmp ax, .wait
	jb .outside
	cmp ax, .waited
	ja .outside
	inc bx
.outside:
	mov ax, [count]
	mov dx, [irqs]
	call store
	xor dx, dx
	lgdt [v86_gdtr]
	mov dx, 0x5a5a
	mov ax, [count]
	mov bx, [irqs]
	call store
	; emulated by the monitor, never seen by the handler
	mov dx, 0xffff
	in eax, dx
	mov bx, ax
	shr eax, 16
	mov dx, ax
	mov ax, [count]
	call store
	mov eax, cr0
	mov ebx, eax
	and al, 0xfe
	mov cr0, eax
	smsw dx
	and dx, 1
	mov ax, [count]
	call store
	cli
	mov al, [old_mask]
	out 0x21, al
	mov eax, [old_int0d]
	mov [es:0x0d * 4], eax
	in al, 0x21
	movzx bx, al
	smsw ax
	and ax, 1
	call store
	retf

int0d:
	push ax
	push bp
	mov bp, sp
	inc word [cs:count]
	mov al, 0x0b
	out 0x20, al
	in al, 0x20
	test al, 0x20
	jz .fault
	mov ax, [bp + 4]
	mov [cs:seen_ip], ax
	inc word [cs:irqs]
	mov al, 0x20
	out 0x20, al
	jmp .done
.fault:
	add word [bp + 4], 5           ; LGDT [disp16] is five bytes
.done:
	pop bp
	pop ax
	iret

%include "driver_store.inc"

count: dw 0
irqs: dw 0
seen_ip: dw 0
old_mask: db 0
old_int0d: dd 0

%include "vcpi_v86.inc"
