; Stack, segment and port instructions in real mode on the CPU test bench (loaded at 10000h,
; entered at 1000:0000). Every PUSH and POP form at both operand sizes (SP and ESP included),
; PUSHA/POPA, ENTER/LEAVE at several levels, segment pushes, pops and moves, LES/LDS/LFS/LGS,
; POP and PUSH of memory operands and IN/OUT with answers scripted for ports 60h and 61h.
; Results are stored at 3000:0000 and the stack at 2000:xxxx stays in memory; the core
; comparison holds both cores to the same memory, registers and port log.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --in {dir}/stack_ports.in
	org 0
%include "guest.inc"
	cpu 486

%define RESULTS 3000h

; Stores a register or immediate at ES:DI and moves DI on.
%macro save 1
	mov dword [es:di], %1
	add di, 4
%endmacro

start:
	testbed_real_start
	mov ax, RESULTS
	mov es, ax
	xor di, di

	; PUSH and POP of every register, 16-bit, then 32-bit; PUSH SP pushes the old SP.
	mov eax, 11112222h
	mov ecx, 33334444h
	mov edx, 55556666h
	mov ebx, 77778888h
	mov ebp, 9999AAAAh
	mov esi, 0BBBBCCCCh
	push ax
	push cx
	push dx
	push bx
	push sp
	push bp
	push si
	push di
	pop ax
	pop cx
	pop dx
	pop bx
	pop bp
	pop si
	pop di
	pop di
	save eax
	save ecx
	save edx
	save ebx
	save ebp
	save esi
	push eax
	push ecx
	push edx
	push ebx
	push esp
	push ebp
	push esi
	push edi
	pop ebx
	pop eax
	pop ecx
	pop edx
	pop esi
	pop ebp
	pop edi
	pop edi
	save eax
	save ebx
	save esi
	save ebp

	; PUSH immediates: word, dword, sign-extended bytes at both sizes.
	push word 0BEEFh
	push dword 0CAFEF00Dh
	push byte -3
	push dword -7
	pop eax
	save eax
	pop eax
	save eax
	pop eax
	save eax
	pop ax
	save eax

	; POP SP and POP ESP load the popped value; SP 0 pushes to FFFEh and keeps the upper
	; half of ESP.
	mov bp, sp
	push word 0FFF0h
	pop sp
	mov ax, sp
	save eax
	mov sp, bp
	mov eax, 0FFE0h
	push eax
	pop esp
	save esp
	mov esp, 12340000h
	push word 0ABCDh
	save esp
	mov ax, [ss:0FFFEh]
	save eax
	pop bx
	save esp
	mov esp, 0FFC0h

	; PUSHA/POPA at both sizes, with every register distinct; POPA drops the stored SP.
	mov eax, 01010101h
	mov ecx, 02020202h
	mov edx, 03030303h
	mov ebx, 04040404h
	mov ebp, 05050505h
	mov esi, 06060606h
	mov edi, 07070707h
	pusha
	mov bp, sp
	mov eax, [ss:bp]
	save eax
	mov eax, [ss:bp + 8]
	save eax
	xor eax, eax
	xor ecx, ecx
	xor edx, edx
	xor ebx, ebx
	xor esi, esi
	mov edi, 100h
	mov bp, 0
	popa
	save eax
	save ebx
	save ebp
	save esi
	save esp
	mov di, 100h
	pushad
	xor eax, eax
	xor ebp, ebp
	mov bp, sp
	mov dword [ss:bp + 12], 0EEEEEEEEh  ; the stored ESP: dropped
	popad
	save eax
	save ebp
	save esp
	mov di, 100h + 12 * 4

	; ENTER and LEAVE: levels 0, 1 and 3, 16-bit and 32-bit frames.
	mov ebp, 0FF80h
	mov esp, 0FF00h
	enter 10h, 0
	save esp
	save ebp
	leave
	save esp
	save ebp
	enter 8, 1
	save esp
	save ebp
	enter 4, 3
	save esp
	save ebp
	leave
	leave
	save esp
	save ebp
	o32 enter 20h, 2
	save esp
	save ebp
	o32 leave
	save esp
	save ebp

	; Segment registers: PUSH/POP of each, a 32-bit push that writes only the low word.
	mov ax, 4000h
	mov fs, ax
	mov ax, 5000h
	mov gs, ax
	push es
	push cs
	push ss
	push ds
	push fs
	push gs
	pop ax                          ; GS
	save eax
	pop fs                          ; FS
	pop gs                          ; DS
	pop es                          ; SS
	pop ds                          ; CS
	pop ax                          ; ES
	save eax
	mov ax, fs
	save eax
	mov ax, gs
	save eax
	mov ax, RESULTS
	mov es, ax
	push dword 0AAAAAAAAh
	pop eax
	o32 push ds
	mov bp, sp
	mov eax, [ss:bp]
	save eax
	o32 pop fs
	save esp
	mov ax, fs
	save eax
	push ss
	pop ss
	save esp

	; MOV to and from segment registers, register and memory forms.
	mov ax, 4321h
	mov fs, ax
	mov word [value], 6543h
	mov gs, [value]
	mov [es:di], fs
	add di, 4
	mov [es:di], gs
	add di, 4
	mov eax, 0FFFFFFFFh
	mov eax, gs                     ; 32-bit: the selector zero-extended
	save eax
	mov ebx, 0FFFFFFFFh
	mov bx, fs                      ; 16-bit: the upper half stays
	save ebx
	mov ax, es
	mov ds, ax
	mov ax, cs
	mov ds, ax

	; LES, LDS, LFS, LGS with 16-bit and 32-bit offsets.
	mov word [far16], 1122h
	mov word [far16 + 2], 3344h
	mov dword [far32], 55667788h
	mov word [far32 + 4], 99AAh
	push es
	les bx, [far16]
	mov ax, es
	pop es
	save ebx
	save eax
	lfs ecx, [far32]
	mov ax, fs
	save ecx
	save eax
	lgs dx, [far32]
	mov ax, gs
	save edx
	save eax
	mov ax, ds
	mov fs, ax
	lds si, [fs:far16]
	mov ax, ds
	save esi
	save eax
	mov ax, cs
	mov ds, ax

	; POP to memory and registers (8F), PUSH from memory and registers (FF /6).
	push word 1357h
	pop word [es:di]
	add di, 4
	push dword 2468ACE0h
	pop dword [es:di]
	add di, 4
	push word 7777h
	db 8Fh, 0C1h                    ; pop cx (the ModRM form)
	save ecx
	mov dword [value], 0DEADBEEFh
	push word [value]
	push dword [value]
	db 0FFh, 0F4h                   ; push sp (the ModRM form)
	db 0FFh, 0F3h                   ; push bx (the ModRM form)
	pop ax
	save eax
	pop ax
	save eax
	pop eax
	save eax
	pop ax
	save eax
	; POP [ESP+4] addresses with the incremented ESP.
	movzx esp, sp
	push dword 0
	push dword 0
	push dword 0F00DCAFEh
	a32 pop dword [ss:esp + 4]
	pop eax
	save eax
	pop eax
	save eax

	; IN and OUT at every width, by immediate port and by DX.
	in al, 60h
	save eax
	in ax, 60h
	save eax
	in eax, 60h
	save eax
	mov dx, 61h
	in al, dx
	save eax
	in ax, dx
	save eax
	in eax, dx
	save eax
	in al, 62h                      ; nothing scripted: all ones
	save eax
	mov eax, 0A1B2C3D4h
	out 80h, al
	out 80h, ax
	out 80h, eax
	mov dx, 0E9h
	out dx, al
	out dx, ax
	out dx, eax
	hlt

align 4
value: dd 0
far16: dd 0
far32: dd 0, 0
