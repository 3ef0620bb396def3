; The VESA BIOS extension and the 2D engine as a DOS program uses them; the results go to
; files that vesa_e2e_check.py compares with its own model:
;   INFO.BIN   function 00h into three 512-byte buffers filled with EEh (no tag, "VBE2",
;              "2EBV"), each followed by its AX; then the segment of the buffers, 80 bytes
;              of the mode list and 32 bytes of the OEM string read through the pointers.
;   MODES.BIN  per mode of the list: the mode, AX and the 256-byte block of function 01h;
;              then 4101h (block and AX) and the AX of 0013h and 0200h.
;   REGS.BIN   AX, BX, CX, DX after each call of the fixed sequence below.
;   PMTAB.BIN  the protected-mode table (function 0Ah BL 00h, CX bytes, at most 64).
;   BANKS.BIN  mode 101h: 16 bytes at the start and end of banks 0-4 written through
;              function 05h and the window function, read back through the frame buffer.
;   LFB.BIN    modes 112h and 111h: four pixels each written at C0000000h from protected
;              mode, read back through the bank window; in 111h also the bank the copied
;              set-window routine selected from protected mode (word) and the first 6 bytes
;              there, which protected mode wrote at A0000h.
;   PIX.BIN    mode 101h: rows 0-39, columns 0-127 after the engine's operations, read
;              through the bank window.
	bits 16
	org 100h
%include "pm.inc"
%include "vesa.inc"

CODE32  equ 08h
DATA32  equ 10h
FLAT    equ 18h
CODE16  equ 20h
DATA16  equ 28h

%macro vbe 1 ; AX=4F00h + function, then the registers are recorded
	mov ax, 4F00h | (%1)
	int 10h
	call record
%endmacro


start:
	cld
	mov [real_cs], cs
	mov word [regp], regs
	call info
	call modes
	call sequence
	call banks
	call lfb
	call engine
	mov ax, 0003h
	int 10h
	; Outside the VESA kinds the line length and display start fail.
	mov bl, 01h
	vbe 06h
	mov bl, 01h
	vbe 07h
	mov dx, name_regs
	mov si, regs
	mov cx, [regp]
	sub cx, regs
	call write_file
	mov ax, 4C00h
	int 21h

; Appends AX, BX, CX, DX to the register record.
record:
	push di
	mov di, [regp]
	mov [di], ax
	mov [di + 2], bx
	mov [di + 4], cx
	mov [di + 6], dx
	add word [regp], 8
	pop di
	ret

; --- Function 00h ---
info:
	mov di, info_buf
	mov cx, 3 * 514
	mov al, 0EEh
	rep stosb
	mov dword [info_buf + 514], 32454256h  ; "VBE2"
	mov dword [info_buf + 1028], 56424532h ; "2EBV"
	mov di, info_buf
	mov si, 3
.block:
	mov ax, 4F00h
	push di
	int 10h
	pop di
	mov [di + 512], ax
	add di, 514
	dec si
	jnz .block
	mov [di], ds
	; The mode list and the OEM string through the first block's pointers.
	push ds
	lds si, [info_buf + 0Eh]
	lea di, [di + 2]
	mov cx, 80
	rep movsb
	pop ds
	push ds
	lds si, [info_buf + 06h]
	mov cx, 32
	rep movsb
	pop ds
	mov dx, name_info
	mov si, info_buf
	mov cx, 3 * 514 + 2 + 80 + 32
	jmp write_file

; --- Function 01h for every listed mode ---
modes:
	mov di, mode_buf
	push ds
	lds si, [info_buf + 0Eh]
	mov [cs:list_ptr], si
	pop ds
.next:
	push ds
	mov ax, [info_buf + 10h]
	mov ds, ax
	mov si, [cs:list_ptr]
	mov cx, [si]
	pop ds
	cmp cx, 0FFFFh
	je .extra
	add word [list_ptr], 2
	mov [di], cx
	push di
	add di, 4
	mov ax, 4F01h
	int 10h
	pop di
	mov [di + 2], ax
	add di, 260
	jmp .next
.extra:
	mov cx, 4101h
	push di
	mov ax, 4F01h
	int 10h
	pop di
	mov [di + 256], ax
	add di, 258
	mov cx, 0013h
	push di
	mov ax, 4F01h
	int 10h
	pop di
	stosw
	mov cx, 0200h
	push di
	mov ax, 4F01h
	int 10h
	pop di
	stosw
	mov dx, name_modes
	mov si, mode_buf
	mov cx, di
	sub cx, mode_buf
	jmp write_file

; --- The register sequence ---
sequence:
	mov bx, 4101h                ; 101h with the frame-buffer bit
	vbe 02h
	vbe 03h
	; The window function of mode 101h.
	mov cx, 0101h
	mov di, scratch
	mov ax, 4F01h
	int 10h
	mov eax, [scratch + 0Ch]
	mov [window_fn], eax
	; Function 05h.
	xor bx, bx
	mov dx, 001Fh
	vbe 05h                      ; bank 31
	mov bx, 0100h
	vbe 05h                      ; DX = 1Fh
	xor bx, bx
	mov dx, 0020h
	vbe 05h                      ; fails
	mov bx, 0001h
	xor dx, dx
	vbe 05h                      ; window B fails
	mov bx, 0200h
	vbe 05h                      ; AH 01h, AL 05h
	mov bx, 0100h
	vbe 05h                      ; still 1Fh
	; Function 06h.
	xor bx, bx
	mov cx, 1000
	vbe 06h                      ; BX 1000, CX 1000, DX 2097
	mov bx, 0001h
	vbe 06h
	mov bx, 1100h
	xor cx, cx
	mov dx, 3333h
	vbe 06h                      ; CX 0 fails
	mov bx, 0002h
	xor cx, cx
	vbe 06h                      ; 0 bytes fails
	mov bx, 0002h
	mov cx, 0FFF9h
	vbe 06h                      ; a 10000h-byte line fails
	mov bx, 0001h
	vbe 06h                      ; still 1000
	mov bx, 0002h
	mov cx, 640
	vbe 06h                      ; 640 bytes again
	mov bx, 0003h
	vbe 06h
	mov bx, 0004h
	vbe 06h                      ; fails
	; Function 07h.
	xor bx, bx
	mov cx, 3
	xor dx, dx
	vbe 07h
	call start_regs
	mov bx, 0001h
	vbe 07h                      ; CX 3, DX 0
	mov bx, 0080h
	mov cx, 100
	mov dx, 7
	vbe 07h
	call start_regs
	mov bx, 0001h
	vbe 07h                      ; CX 100, DX 7
	mov bx, 0002h
	vbe 07h                      ; fails
	; Function 09h.
	push ds
	pop es
	mov bx, 0000h
	mov cx, 2
	mov dx, 255
	mov di, pal_in
	vbe 09h                      ; fails
	xor bx, bx
	mov cx, 2
	mov dx, 10
	mov di, pal_in
	vbe 09h
	mov dx, 3C7h
	mov al, 10
	out dx, al
	mov dx, 3C9h
	mov cx, 6
	mov di, pal_dac
.dac:
	in al, dx
	stosb
	loop .dac
	mov di, pal_out
	mov cx, 16
	mov al, 0AAh
	rep stosb
	mov bx, 0001h
	mov cx, 2
	mov dx, 10
	mov di, pal_out
	vbe 09h
	mov ax, [pal_dac]
	mov bx, [pal_dac + 2]
	mov cx, [pal_dac + 4]
	mov dx, [pal_out]
	call record
	mov ax, [pal_out + 2]
	mov bx, [pal_out + 4]
	mov cx, [pal_out + 6]
	mov dx, [pal_out + 8]
	call record
	mov bx, 0002h
	vbe 09h                      ; fails
	; Function 0Ah.
	mov bx, 0000h
	mov ax, 4F0Ah
	int 10h
	call record_esdi
	push ds
	lds si, [esdi]
	mov di, pm_table
	cmp cx, 64
	jbe .copy
	mov cx, 64
.copy:
	mov [es:pm_length], cx
	rep movsb
	pop ds
	mov bx, 0001h
	mov ax, 4F0Ah
	int 10h
	call record_esdi
	mov bx, 0002h
	mov ax, 4F0Ah
	int 10h
	call record_esdi
	mov bx, 0003h
	mov ax, 4F0Ah
	int 10h
	call record_esdi
	mov bl, 04h
	vbe 0Ah                      ; fails
	push ds
	pop es
	mov dx, name_pmtab
	mov si, pm_table
	mov cx, [pm_length]
	call write_file
	; The copied set-window routine, near-called from real mode: bank 3.
	xor bx, bx
	mov dx, 3
	mov si, [pm_table]
	add si, pm_table
	call si
	mov bx, 0100h
	vbe 05h                      ; DX 3
	; The window function: bank 2, then query it, then window B.
	xor bx, bx
	mov dx, 2
	call far [window_fn]
	call record
	mov bx, 0100h
	call far [window_fn]
	call record
	mov bx, 0001h
	call far [window_fn]
	call record
	; Unsupported functions.
	vbe 04h
	vbe 08h
	vbe 0Bh
	; A line length of 0 (CRTC offset 0) has no answers.
	mov dx, 3D4h
	mov ax, 0013h
	out dx, ax
	mov bx, 0001h
	vbe 07h
	mov bx, 0001h
	vbe 06h
	mov dx, 3D4h
	mov ax, 5013h                ; back to 640 bytes
	out dx, ax
	ret

; The pel panning as the card holds it (attribute 13h) in AX.
start_regs:
	mov dx, 3DAh
	in al, dx
	mov dx, 3C0h
	mov al, 33h
	out dx, al
	inc dx
	in al, dx
	mov bl, al
	dec dx
	out dx, al
	mov al, 20h
	out dx, al
	movzx ax, bl
	xor bx, bx
	xor cx, cx
	xor dx, dx
	jmp record

; Records AX, ES (as BX), CX and DI (as DX) and keeps ES:DI; ES is DS again afterwards.
record_esdi:
	mov [esdi], di
	mov [esdi + 2], es
	mov bx, es
	mov dx, di
	push ds
	pop es
	jmp record

; --- Banks in mode 101h ---
banks:
	mov bx, 0101h
	vbe 02h
	mov ax, 0A000h
	mov es, ax
	xor bp, bp                   ; bank
.bank:
	xor bx, bx
	mov dx, bp
	test bp, 1
	jz .by_function
	call far [window_fn]         ; odd banks through the window function
	jmp .write
.by_function:
	mov ax, 4F05h
	int 10h
.write:
	mov cx, 16
	xor di, di
	mov ax, bp
	shl al, 4
.first:
	stosb
	inc al
	loop .first
	mov cx, 16
	mov di, 0FFF0h
	or al, 80h
.last:
	stosb
	inc al
	loop .last
	inc bp
	cmp bp, 5
	jb .bank
	push ds
	pop es
	; Read back through the frame buffer in flat real mode.
	call flat_real
	mov di, bank_buf
	xor ebp, ebp
.read:
	mov esi, ebp
	shl esi, 16
	add esi, 0C0000000h
	mov cx, 16
.r1:
	mov al, [fs:esi]
	stosb
	inc esi
	loop .r1
	add esi, 0FFF0h - 16
	mov cx, 16
.r2:
	mov al, [fs:esi]
	stosb
	inc esi
	loop .r2
	inc bp
	cmp bp, 5
	jb .read
	mov dx, name_banks
	mov si, bank_buf
	mov cx, 5 * 32
	jmp write_file

; Loads FS with a 4 GB data segment and returns to real mode (FS keeps its limit).
flat_real:
	call protected_on
	jmp CODE16:.pm
.pm:
	mov ax, FLAT
	mov fs, ax
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	jmp far [real_entry]
.real:
	xor ax, ax
	mov fs, ax
	sti
	ret

; Interrupts off, the descriptor bases set for this program, the GDT loaded and CR0.PE set;
; the caller's far jump then loads CS.
protected_on:
	xor eax, eax
	mov ax, cs
	shl eax, 4
	mov [prog_base], eax
	mov di, gdt + CODE32
	call pm_set_base
	mov di, gdt + DATA32
	call pm_set_base
	mov di, gdt + CODE16
	call pm_set_base
	mov di, gdt + DATA16
	call pm_set_base
	mov eax, [prog_base]
	add eax, gdt
	mov [gdt_ptr + 2], eax
	mov word [real_entry], flat_real.real
	mov [real_entry + 2], cs
	cli
	lgdt [gdt_ptr]
	mov eax, cr0
	or al, 1
	mov cr0, eax
	ret

	pm_set_base_routine

; --- The frame buffer from protected mode: modes 112h and 111h ---
lfb:
	mov bx, 4112h
	vbe 02h
	mov byte [lfb_mode], 32
	call pm_pixels
	mov di, lfb_buf
	mov si, pixel_offsets32
	mov bp, 4
	call read_back
	mov bx, 4111h
	vbe 02h
	mov byte [lfb_mode], 16
	call pm_pixels
	; Bank 7 was selected by the copied routine from protected mode: its first bytes.
	mov bx, 0100h
	mov ax, 4F05h
	int 10h
	mov [lfb_buf + 24], dx
	push ds
	mov ax, 0A000h
	mov ds, ax
	xor si, si
	mov di, lfb_buf + 26
	mov cx, 6
	rep movsb
	pop ds
	mov di, lfb_buf + 16
	mov si, pixel_offsets16
	mov bp, 2
	call read_back
	mov dx, name_lfb
	mov si, lfb_buf
	mov cx, 32
	jmp write_file

; Reads 4 pixels of BP bytes at the offsets at SI through the bank window into DI.
read_back:
	mov cx, 4
.pixel:
	push cx
	mov eax, [si]
	add si, 4
	push eax
	shr eax, 16
	mov dx, ax
	xor bx, bx
	mov ax, 4F05h
	int 10h
	pop eax
	push ds
	mov bx, ax
	mov ax, 0A000h
	mov ds, ax
	mov cx, bp
.byte:
	mov al, [bx]
	mov [es:di], al
	inc bx
	inc di
	loop .byte
	pop ds
	pop cx
	loop .pixel
	ret

; 32-bit protected mode: four pixels at C0000000h, then bank 7 through the copied
; set-window routine with the marker bytes written at A0000h.
pm_pixels:
	call protected_on
	jmp dword CODE32:pm32
	bits 32
pm32:
	mov ax, DATA32
	mov ds, ax
	mov ss, ax
	movzx esp, sp
	mov ax, FLAT
	mov es, ax
	mov esi, pixel_offsets32
	cmp byte [lfb_mode], 32
	je .pixels
	mov esi, pixel_offsets16
.pixels:
	mov ecx, 4
.pixel:
	mov edi, [esi]
	mov eax, [esi + 16]           ; the value four entries on
	cmp byte [lfb_mode], 32
	jne .word
	mov [es:edi + 0C0000000h], eax
	jmp .next
.word:
	mov [es:edi + 0C0000000h], ax
.next:
	add esi, 4
	loop .pixel
.routine:
	xor ebx, ebx
	mov edx, 7
	movzx eax, word [pm_table]
	add eax, pm_table
	call eax                     ; the copied routine, near-called
	mov edi, 0A0000h
	mov eax, 0C3B2A190h
	mov [es:edi], eax
	mov ax, DATA16
	mov ds, ax
	mov es, ax
	mov ss, ax
	jmp CODE16:.pm16
	bits 16
.pm16:
	mov eax, cr0
	and al, 0FEh
	mov cr0, eax
	mov word [real_entry], .real
	jmp far [real_entry]
.real:
	mov ax, cs
	mov ds, ax
	mov es, ax
	mov ss, ax
	sti
	ret

; --- The engine in mode 101h ---
engine:
	mov bx, 0101h
	vbe 02h
	call engine_ready
	outw 0BAE8h, 0027h           ; foreground colour, source
	; A 4 x 3 fill at (2, 1).
	outw 0A6E8h, 11h
	call cursor_2_1
	outw 96E8h, 3
	outw 0BEE8h, 0002h
	outw 9AE8h, 40B1h
	; A vector line from (10, 5), direction 0, count 3; then one pixel at cur_x.
	outw 0A6E8h, 22h
	outw 86E8h, 10
	outw 82E8h, 5
	outw 96E8h, 3
	outw 9AE8h, 2019h
	outw 0A6E8h, 33h
	outw 96E8h, 0
	outw 9AE8h, 2019h
	; A Bresenham line from (20, 2), 7 right and 3 down.
	outw 0A6E8h, 44h
	outw 86E8h, 20
	outw 82E8h, 2
	outw 8AE8h, 6                ; axial 2 x 3
	outw 8EE8h, 0FFF8h           ; diagonal 2 x (3 - 7)
	outw 92E8h, 0FFFFh           ; error 2 x 3 - 7
	outw 96E8h, 7
	outw 9AE8h, 20B1h
	; Axial not above diagonal with a 65536-pixel count, mixing nothing (mix 3).
	outw 0BAE8h, 0023h
	outw 86E8h, 200
	outw 82E8h, 200
	outw 8AE8h, 0
	outw 8EE8h, 16
	outw 92E8h, 0
	outw 96E8h, 0FFFFh
	outw 9AE8h, 20B1h
	outw 0BAE8h, 0027h
	; A 2 x 2 rectangle at (40, 1).
	outw 0A6E8h, 55h
	outw 86E8h, 40
	outw 82E8h, 1
	outw 96E8h, 1
	outw 0BEE8h, 0001h
	outw 9AE8h, 40B1h
	; A blit of the fill to (50, 1).
	outw 0BAE8h, 0067h
	call cursor_2_1
	outw 8EE8h, 50
	outw 8AE8h, 1
	outw 96E8h, 3
	outw 0BEE8h, 0002h
	outw 9AE8h, 0C0B1h
	; An 8 x 8 pattern at (0, 20) (written through the window), filled into 12 x 10 at (16, 28).
	xor bx, bx
	xor dx, dx
	mov ax, 4F05h
	int 10h
	mov ax, 0A000h
	mov es, ax
	mov di, 20 * 640
	mov al, 80h
	mov bx, 8
.prow:
	mov cx, 8
.pcol:
	stosb
	inc al
	loop .pcol
	add di, 640 - 8
	dec bx
	jnz .prow
	push ds
	pop es
	outw 86E8h, 0
	outw 82E8h, 20
	outw 8EE8h, 16
	outw 8AE8h, 28
	outw 96E8h, 11
	outw 0BEE8h, 0009h
	outw 9AE8h, 0E0B1h
	; PIX_TRANS: byte 81h in mix select 2 into an 8-wide rectangle at (60, 10).
	outw 0BAE8h, 0027h
	outw 0B6E8h, 0007h
	outw 0A6E8h, 66h
	outw 0A2E8h, 77h
	outw 0BEE8h, 0A080h
	outw 86E8h, 60
	outw 82E8h, 10
	outw 96E8h, 7
	outw 0BEE8h, 0000h
	outw 9AE8h, 41B1h
	mov dx, 0E2E8h
	mov al, 81h
	out dx, al
	outw 0BEE8h, 0A000h
	; Mix 0Dh: FFh on 0Fh at (70, 10).
	outw 0A6E8h, 0Fh
	outw 86E8h, 70
	outw 82E8h, 10
	outw 96E8h, 0
	outw 9AE8h, 40B1h
	outw 0A6E8h, 0FFh
	outw 0BAE8h, 002Dh
	outw 86E8h, 70
	outw 82E8h, 10
	outw 9AE8h, 40B1h
	outw 0BAE8h, 0027h
	; Command bit 4 clear at (80, 10): nothing.
	outw 0A6E8h, 99h
	outw 86E8h, 80
	outw 82E8h, 10
	outw 96E8h, 1
	outw 0BEE8h, 0001h
	outw 9AE8h, 40A1h
	; From (65534, 65534), 4 x 4: only (0-1, 0-1) lie inside.
	outw 0A6E8h, 0AAh
	outw 86E8h, 0FFFEh
	outw 82E8h, 0FFFEh
	outw 96E8h, 3
	outw 0BEE8h, 0003h
	outw 9AE8h, 40B1h
	; 65536 x 4096 with mix 3: every row clipped, nothing changes.
	outw 0BAE8h, 0023h
	outw 86E8h, 0
	outw 82E8h, 0
	outw 96E8h, 0FFFFh
	outw 0BEE8h, 0FFFh
	outw 9AE8h, 40B1h
	outw 0BAE8h, 0027h
	; Mix select 1 in a 100 x 100 rectangle: one log line, no pixel.
	outw 0BEE8h, 0A040h
	outw 0A6E8h, 0EEh
	outw 86E8h, 0
	outw 82E8h, 0
	outw 96E8h, 99
	outw 0BEE8h, 99
	outw 9AE8h, 40B1h
	outw 0BEE8h, 0A000h
	; A 2 x 2 rectangle at (90, 1) through the memory-mapped registers.
	mov dx, 3D4h
	mov ax, 1053h
	out dx, ax
	mov ax, 0A000h
	mov es, ax
	mov word [es:0A6E8h], 0BBh
	mov word [es:86E8h], 90
	mov word [es:82E8h], 1
	mov word [es:96E8h], 1
	mov word [es:0BEE8h], 0001h
	mov word [es:9AE8h], 40B1h
	mov dx, 3D4h
	mov ax, 0053h
	out dx, ax
	; Rows 0-39, columns 0-127 through the window (bank 0).
	xor bx, bx
	xor dx, dx
	mov ax, 4F05h
	int 10h
	push ds
	mov ax, ds
	mov es, ax
	mov ax, 0A000h
	mov ds, ax
	xor si, si
	mov di, pix_buf
	mov bx, 40
.row:
	mov cx, 128
	rep movsb
	add si, 640 - 128
	dec bx
	jnz .row
	pop ds
	push ds
	pop es
	mov dx, name_pix
	mov si, pix_buf
	mov cx, 40 * 128
	jmp write_file

cursor_2_1:
	outw 86E8h, 2
	outw 82E8h, 1
	ret

%include "write_file.inc"
	vesa_engine_ready

name_info:  db "INFO.BIN", 0
name_modes: db "MODES.BIN", 0
name_regs:  db "REGS.BIN", 0
name_pmtab: db "PMTAB.BIN", 0
name_banks: db "BANKS.BIN", 0
name_lfb:   db "LFB.BIN", 0
name_pix:   db "PIX.BIN", 0

; Palette entries: blue, green, red, unused.
pal_in: db 01h, 02h, 03h, 0FFh, 3Fh, 20h, 10h, 0FFh
; 640 x 480 pixels: (0, 0), (1, 0), (639, 0) and (5, 100).
; Each table's four offsets are followed by the four values written there.
pixel_offsets32: dd 0, 4, 639 * 4, (100 * 640 + 5) * 4
                 dd 00FF8040h, 00123456h, 00ABCDEFh, 0080FF01h
pixel_offsets16: dd 0, 2, 639 * 2, (100 * 640 + 5) * 2
                 dd 0F800h, 07E0h, 001Fh, 1234h

align 8
gdt:
	dq 0
	pm_desc 0, 0FFFFFh, 9Ah, 40h   ; CODE32 (base set at run time)
	pm_desc 0, 0FFFFFh, 92h, 40h   ; DATA32 (base set at run time)
	pm_desc 0, 0FFFFFh, 92h, 0C0h  ; FLAT
	pm_desc 0, 0FFFFh, 9Ah, 0      ; CODE16 (base set at run time)
	pm_desc 0, 0FFFFh, 92h, 0      ; DATA16 (base set at run time)
gdt_end:
	pm_pointer gdt_ptr, gdt, gdt_end, 0

section .bss
real_cs:    resw 1
real_entry: resd 1
prog_base:  resd 1
regp:       resw 1
list_ptr:   resw 1
window_fn:  resd 1
esdi:       resd 1
pm_length:  resw 1
lfb_mode:   resw 1
pal_dac:    resb 8
pal_out:    resb 16
scratch:    resb 256
pm_table:   resb 64
regs:       resb 1024
bank_buf:   resb 160
lfb_buf:    resb 32
info_buf:   resb 3 * 514 + 2 + 80 + 32
mode_buf:   resb 40 * 260
pix_buf:    resb 40 * 128
