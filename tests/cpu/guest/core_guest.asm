; Real-mode program for the CPU test bench (loaded at 10000h, entered at 1000:0000). It
; installs its own interrupt handlers and reports each result to port E9h; the port log is
; compared with core_guest.expected. Port 60h is answered by core_guest.in.
; core-compare: run --load {bin}@10000h --entry 1000:0000 --in {dir}/core_guest.in
; core-compare: flagmask FFFFFFEF
	org 0
%include "guest.inc"
	cpu 486

%macro report_byte 1
	mov al, %1
	out 0E9h, al
%endmacro
%macro report_ax 0
	out 0E9h, ax
%endmacro

start:
	testbed_real_start

	; The vector table: 0 (divide), 1 (single step), 4 (INTO), 5 (BOUND), 60h (own service).
	xor ax, ax
	mov es, ax
	mov word [es:0*4], int0_handler
	mov [es:0*4+2], cs
	mov word [es:1*4], int1_handler
	mov [es:1*4+2], cs
	mov word [es:4*4], int4_handler
	mov [es:4*4+2], cs
	mov word [es:5*4], int5_handler
	mov [es:5*4+2], cs
	mov word [es:60h*4], int60_handler
	mov [es:60h*4+2], cs

	; INT and IRET through our own handler: it returns AX + 1 and sets CF in the frame.
	mov ax, 41h
	clc
	int 60h
	report_ax
	sbb al, al              ; FFh when the handler's CF came back
	out 0E9h, al

	; INTO fires with OF set and not with OF clear.
	mov al, 7Fh
	add al, 1
	into
	xor al, al
	into
	report_byte 0A4h

	; BOUND below the lower bound reaches INT 5 (the handler skips the instruction).
	mov ax, 10
	bound ax, [bounds]
	report_byte 0A5h

	; DIV by 0 reaches INT 0 with the faulting IP on the stack.
	mov ax, 100
	xor bl, bl
div_ip:
	div bl
	report_byte 0A0h

	; Far CALL and RETF 4: the two arguments are released.
	mov bp, sp
	push word 1111h
	push word 2222h
	call 1000h:far_proc
	mov ax, bp
	sub ax, sp              ; 0 when RETF 4 released both words
	report_ax

	; RET 20h on a 16-bit stack changes only SP; ESP's upper half stays.
	mov ebx, esp
	mov esp, 5678FFF0h
	call ret20_proc
	mov eax, esp
	report_ax               ; 0010h: SP wrapped
	shr eax, 16
	report_ax               ; 5678h: the upper half kept
	mov esp, ebx

	; PUSHA and POPA.
	mov ax, 1
	mov cx, 2
	mov dx, 3
	mov bx, 4
	mov bp, 5
	mov si, 6
	mov di, 7
	pusha
	xor ax, ax
	xor cx, cx
	xor dx, dx
	xor bx, bx
	xor bp, bp
	xor si, si
	xor di, di
	popa
	add ax, cx
	add ax, dx
	add ax, bx
	add ax, bp
	add ax, si
	add ax, di
	report_ax               ; 28

	; ENTER 8, 1 and LEAVE.
	mov bx, sp
	enter 8, 1
	mov ax, bx
	sub ax, sp
	report_ax               ; 12: BP, the frame pointer and 8 bytes
	leave
	mov ax, bx
	sub ax, sp
	report_ax               ; 0

	; An IN answered by the script.
	in al, 60h
	out 0E9h, al

	; Single steps through REP MOVSB: one trap per element.
	mov word [steps], 0
	mov ax, 3000h
	mov es, ax
	mov si, bounds
	xor di, di
	mov cx, 5
	pushf
	pop ax
	or ax, 100h
	push ax
	and ax, 0FEFFh
	mov dx, ax
	popf                    ; TF on: traps start after the next instruction
rep_ip:
	rep movsb
	push dx
	popf                    ; TF off
	mov ax, [steps]
	report_ax               ; 4: the fifth element ends the instruction

	; REPNE SCASB over 64 KB: found near the end, and not found at all.
	mov ax, 3000h
	mov es, ax
	xor di, di
	mov cx, 8000h
	xor ax, ax
	rep stosw               ; clear the segment
	mov byte [es:0FFF0h], 0ABh
	xor di, di
	mov cx, 0FFFFh
	mov al, 0ABh
	repne scasb
	mov ax, di
	report_ax               ; FFF1h
	mov ax, cx
	report_ax               ; 000Eh
	xor di, di
	mov cx, 0FFFFh
	mov al, 0CDh
	repne scasb
	lahf
	mov al, ah
	and al, 40h
	out 0E9h, al            ; ZF clear
	mov ax, di
	report_ax               ; FFFFh
	mov ax, cx
	report_ax               ; 0

	report_byte 0FFh
	hlt

far_proc:
	report_byte 0FAh
	retf 4

ret20_proc:
	ret 20h

int0_handler:
	push bp
	mov bp, sp
	mov ax, [bp+2]          ; the faulting IP
	report_ax
	add word [bp+2], 2      ; skip DIV BL
	pop bp
	iret

int1_handler:                   ; counts the steps that stopped on the REP MOVSB
	push bp
	mov bp, sp
	cmp word [bp+2], rep_ip
	jne .done
	inc word [cs:steps]
.done:
	pop bp
	iret

int4_handler:
	report_byte 44h
	iret

int5_handler:
	push bp
	mov bp, sp
	report_byte 55h
	add word [bp+2], 4      ; skip BOUND AX, [bounds]
	pop bp
	iret

int60_handler:
	push bp
	mov bp, sp
	inc ax
	or word [bp+6], 1       ; CF in the returned flags
	pop bp
	iret

bounds:	dw 20, 30
steps:	dw 0
