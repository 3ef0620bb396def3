; The processor operations as a real-mode program sees them, on the test bench (loaded at
; 10000h, entered at 1000:0000). Each result goes to port E9h; the port log is compared with
; cpu_ops.expected.
; core-compare: run --load {bin}@10000h --entry 1000:0000
; core-compare: flagmask FFFFF7EF
	org 0
	; CPUID came with late 486 models; nasm lists it under the Pentium.
	cpu 586

start:
	mov ax, 2000h
	mov ss, ax
	mov sp, 0100h

	; CPUID leaf 0: the vendor text in EBX, EDX, ECX; leaf 1: family 4 with an FPU.
	xor eax, eax
	cpuid
	out 0E9h, eax
	mov eax, ebx
	out 0E9h, eax
	mov eax, edx
	out 0E9h, eax
	mov eax, ecx
	out 0E9h, eax
	mov eax, 1
	cpuid
	out 0E9h, eax
	mov eax, edx
	out 0E9h, eax
	; Leaf 2 is above the highest leaf: it answers as leaf 1.
	mov eax, 2
	mov ebx, 0B0B0B0B0h
	cpuid
	out 0E9h, eax
	mov eax, ebx
	out 0E9h, eax

	; Bit 21 of EFLAGS (clear after reset) can be set and cleared: the CPUID probe of old
	; programs finds CPUID.
	call show_id
	call flip_id
	call show_id
	call flip_id
	call show_id

	; The machine status word in real mode, CR4 writes ignored, DR7's fixed bit.
	smsw ax
	out 0E9h, ax
	mov eax, 12345678h
	mov cr4, eax
	mov eax, cr4
	out 0E9h, eax
	xor eax, eax
	mov dr7, eax
	mov eax, dr7
	out 0E9h, eax

	; ENTER at SP 2 with level 2: the frame wraps within the 64 KB stack segment.
	mov word [ss:000Eh], 0A1h
	mov sp, 2
	mov bp, 10h
	enter 0, 2
	mov ax, sp
	out 0E9h, ax
	mov ax, [ss:0FFFEh]
	out 0E9h, ax
	mov ax, [ss:0]
	out 0E9h, ax
	mov ax, bp
	out 0E9h, ax

	hlt

; Writes bit 21 of EFLAGS to port E9h.
show_id:
	pushfd
	pop eax
	shr eax, 21
	and al, 1
	out 0E9h, al
	ret

; Flips bit 21 of EFLAGS through POPFD.
flip_id:
	pushfd
	pop eax
	xor eax, 200000h
	push eax
	popfd
	ret
