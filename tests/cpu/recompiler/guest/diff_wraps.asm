; 16-bit wraps in real mode, results on port E9h: SI and DI at FFFFh and 0 both ways, a
; REP MOVSB across the wrap, SP through 0, jumps and LOOP across IP 0, and LOOP from CX = 0.
; core-compare: run --load {bin}@10000h --entry 1000:0000
bits 16
org 0
start:
	cli
	mov ax, cs
	mov ss, ax
	mov sp, 0FFF0h
	mov ax, 3000h
	mov ds, ax
	mov ax, 4000h
	mov es, ax
	cld

	; SI: LODSB at FFFFh goes on at 0, and with DF set at 0 goes on at FFFFh.
	mov byte [0FFFFh], 11h
	mov byte [0], 22h
	mov si, 0FFFFh
	lodsb
	mov ah, al
	lodsb
	out 0E9h, ax                    ; 1122h
	mov ax, si
	out 0E9h, ax                    ; 1
	std
	mov si, 0
	lodsb
	lodsb
	cld
	out 0E9h, al                    ; 11h
	mov ax, si
	out 0E9h, ax                    ; FFFEh

	; DI: STOSB at FFFFh, then at 0.
	mov di, 0FFFFh
	mov al, 33h
	stosb
	mov al, 44h
	stosb
	mov ax, di
	out 0E9h, ax                    ; 1
	mov al, [es:0FFFFh]
	mov ah, [es:0]
	out 0E9h, ax                    ; 4433h

	; REP MOVSB across the wrap of both.
	mov si, 0FFFEh
	mov di, 0FFFDh
	mov cx, 5
	mov byte [0FFFEh], 1
	mov byte [0FFFFh], 2
	mov byte [0], 3
	mov byte [1], 4
	mov byte [2], 5
	rep movsb
	mov ax, si
	out 0E9h, ax                    ; 3
	mov ax, di
	out 0E9h, ax                    ; 2
	mov eax, [es:0FFFCh]
	out 0E9h, eax                   ; 03020100h
	mov ax, [es:0]
	out 0E9h, ax                    ; 0504h

	; SP: a push at SP 0 writes at FFFEh, a pop there goes back to 0.
	mov ax, 5000h
	mov ss, ax
	mov sp, 0
	push word 1234h
	mov ax, sp
	out 0E9h, ax                    ; FFFEh
	mov ax, [ss:0FFFEh]
	out 0E9h, ax                    ; 1234h
	pop bx
	mov ax, sp
	out 0E9h, ax                    ; 0
	mov ax, cs
	mov ss, ax
	mov sp, 0FFF0h

	; IP: a short jump at 6000:FFF1h lands at 6000:0013h, which jumps back here.
	mov ax, 6000h
	mov es, ax
	mov byte [es:0FFF0h], 40h       ; INC AX
	mov word [es:0FFF1h], 20EBh     ; JMP SHORT +20h: from FFF3h to 13h
	mov byte [es:13h], 0EAh         ; JMP FAR 1000:ip_back
	mov word [es:14h], ip_back
	mov word [es:16h], 1000h
	xor ax, ax
	jmp 6000h:0FFF0h
ip_back:
	out 0E9h, ax                    ; 1

	; LOOP from CX = 0 runs 10000h times.
	xor cx, cx
	xor dx, dx
.count:
	inc dx
	loop .count
	mov ax, dx
	out 0E9h, ax                    ; 0
	mov ax, cx
	out 0E9h, ax                    ; 0
	; LOOP at 7000:0000h back to FFFCh, where a short jump wraps forward to 0 again.
	mov ax, 7000h
	mov es, ax
	mov byte [es:0FFFCh], 42h       ; INC DX
	mov word [es:0FFFDh], 01EBh     ; JMP SHORT +1: from FFFFh to 0
	mov word [es:0], 0FAE2h         ; LOOP to FFFCh
	mov byte [es:2], 0EAh           ; JMP FAR 1000:loop_back
	mov word [es:3], loop_back
	mov word [es:5], 1000h
	mov cx, 3
	xor dx, dx
	jmp 7000h:0FFFCh
loop_back:
	mov ax, dx
	out 0E9h, ax                    ; 3
	hlt
