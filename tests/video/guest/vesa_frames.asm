; Pictures in the VESA modes, drawn the ways programs draw them. Entry point 3 x n runs case
; n and returns with RETF; AX of the last VESA call goes to 0000:0500h. Interrupts stay off
; (the harness has no handlers for them).
;   0: mode 101h, every byte through the 64 KB window: even banks selected by function 05h,
;      odd banks by the window function of function 01h; pixel (x, y) = (x + 2y) AND FFh.
;   1: mode 111h through the frame buffer at the address function 01h reports, in flat real
;      mode: pixel (x, y) = (37x + 11y) AND FFFFh.
;   2: mode 112h the same way: pixel (x, y) = (10203h x + 30201h y) AND FFFFFFFFh.
;   3: INT 10h with AX, BX, CX, DX from the words at 0000:0700h-0707h.
;   4: mode 102h (the test fills the planes itself).
	org 0
%include "vesa.inc"
	jmp near case_banks         ; 0
	jmp near case_lfb16         ; 1
	jmp near case_lfb32         ; 2
	jmp near case_call          ; 3
	jmp near case_mode102       ; 4

case_banks:
	cli
	push ds
	push es
	push cs
	pop ds
	mov ax, 4F02h
	mov bx, 0101h
	int 10h
	mov cx, 0101h
	call mode_info
	mov eax, [info + 0Ch]
	mov [window_fn], eax
	call bank_fill
	pop es
	pop ds
	retf

case_lfb16:
	cli
	push ds
	push cs
	pop ds
	mov bx, 0111h
	mov byte [wide], 0
	mov dword [factor_x], 37
	mov dword [factor_y], 11
	jmp lfb_fill

case_lfb32:
	cli
	push ds
	push cs
	pop ds
	mov bx, 0112h
	mov byte [wide], 1
	mov dword [factor_x], 10203h
	mov dword [factor_y], 30201h

; Mode BX with the frame-buffer bit; pixel (x, y) = factor_x x + factor_y y, a word or (wide)
; a dword each. Pops DS and returns far.
lfb_fill:
	push bx
	or bx, 4000h
	mov ax, 4F02h
	int 10h
	pop cx
	call mode_info
	call flat_fs
	mov edi, [info + 28h]
	xor esi, esi                 ; y
.line:
	xor ecx, ecx                 ; x
.pixel:
	mov eax, ecx
	imul eax, [factor_x]
	mov edx, esi
	imul edx, [factor_y]
	add eax, edx
	cmp byte [wide], 0
	je .word
	mov [fs:edi], eax
	add edi, 4
	jmp .next
.word:
	mov [fs:edi], ax
	add edi, 2
.next:
	inc ecx
	cmp ecx, 640
	jb .pixel
	inc esi
	cmp esi, 480
	jb .line
	pop ds
	retf

case_call:
	cli
	push es
	xor ax, ax
	mov es, ax
	mov ax, [es:700h]
	mov bx, [es:702h]
	mov cx, [es:704h]
	mov dx, [es:706h]
	int 10h
	mov [es:500h], ax
	pop es
	retf

case_mode102:
	cli
	mov ax, 4F02h
	mov bx, 0102h
	int 10h
	push es
	xor bx, bx
	mov es, bx
	mov [es:500h], ax
	pop es
	retf

pixel_colour:
	mov ax, si
	add al, al
	add al, cl
	ret

	vesa_bank_fill

; Function 01h for mode CX into `info` (DS = CS).
mode_info:
	push es
	push ds
	pop es
	mov di, info
	mov ax, 4F01h
	int 10h
	pop es
	ret

; FS becomes a 4 GB data segment at base 0 and the CPU returns to real mode.
flat_fs:
	xor eax, eax
	mov ax, cs
	shl eax, 4
	add eax, gdt
	mov [gdt_ptr + 2], eax
	lgdt [gdt_ptr]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	mov ax, 08h
	mov fs, ax
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	ret

align 8
gdt:
	dq 0
	dw 0FFFFh, 0
	db 0, 92h, 0CFh, 0           ; 08h: flat data, 4 GB
gdt_end:
gdt_ptr:
	dw gdt_end - gdt - 1
	dd 0

window_fn: dd 0
factor_x: dd 0
factor_y: dd 0
wide: db 0
info: times 256 db 0
