; MSCDCHK: asks the CD-ROM extension about drive D: and reads through its device request.
; RESULT.BIN gets, as words unless said: INT 2Fh 1500h BX, CX; 150Bh (D:) AX, BX; 150Ch BX;
; 1510h read long (sector 16, cooked) flags, status, then 6 bytes of the sector; IOCTL
; input sector size status, dword; IOCTL input volume size status, dword; a read long of
; FFFFh sectors status; 150Bh (E:) AX.
%include "guest.inc"
	org 0x100
start:
	mov di, result
	mov ax, 0x1500
	xor bx, bx
	int 0x2f
	mov [di], bx
	mov [di + 2], cx
	mov ax, 0x150b
	mov cx, 3
	int 0x2f
	mov [di + 4], ax
	mov [di + 6], bx
	mov ax, 0x150c
	int 0x2f
	mov [di + 8], bx
	add di, 10
	; read long: 1 cooked sector from sector 16 into the buffer
	mov byte [req + 2], 0x80
	mov word [req + 0x0e], sector
	mov [req + 0x10], cs
	mov word [req + 0x12], 1
	mov dword [req + 0x14], 16
	call request
	pushf
	pop word [di]
	mov ax, [req + 3]
	mov [di + 2], ax
	mov si, sector
	mov cx, 6
	add di, 4
	rep movsb
	; IOCTL input 07h: sector size in mode 0
	mov byte [control], 7
	mov byte [control + 1], 0
	call ioctl
	mov ax, [control + 2]
	mov [di + 2], ax
	mov ax, [control + 4]
	mov [di + 4], ax
	add di, 6
	; IOCTL input 08h: volume size
	mov byte [control], 8
	call ioctl
	mov ax, [control + 1]
	mov [di + 2], ax
	mov ax, [control + 3]
	mov [di + 4], ax
	add di, 6
	; a read long far past what real-mode memory holds must fail, not write
	mov byte [req + 2], 0x80
	mov word [req + 0x0e], sector
	mov [req + 0x10], cs
	mov word [req + 0x12], 0xffff
	mov dword [req + 0x14], 16
	call request
	mov ax, [req + 3]
	mov [di], ax
	mov ax, 0x150b
	mov cx, 4
	int 0x2f
	mov [di + 2], ax
	add di, 4
	mov cx, di
	sub cx, result
	mov dx, result
	jmp write_result

; IOCTL input on the control block; the status word goes to [di].
ioctl:
	mov byte [req + 2], 3
	mov word [req + 0x0e], control
	mov [req + 0x10], cs
	mov word [req + 0x12], 16
	call request
	mov ax, [req + 3]
	mov [di], ax
	ret

; INT 2Fh 1510h for D: with the request header.
request:
	mov byte [req], 0x1b
	mov word [req + 3], 0
	push cs
	pop es
	mov bx, req
	mov ax, 0x1510
	mov cx, 3
	clc
	int 0x2f
	ret

%include "result_file.inc"
req: times 0x20 db 0
control: times 16 db 0
result: times 64 db 0
sector: times 2048 db 0
