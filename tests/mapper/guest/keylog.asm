; Keyboard bytes seen by a DOS program: takes over INT 09h, keeps every byte read from port
; 60h, acknowledges the interrupt itself (no BIOS handler runs), creates READY and waits
; until the Esc break code (81h) has come (or about a minute has passed). Then it writes
; KEYS.BIN: the bytes in the order they came.
%include "guest.inc"
	org 0x100

MAX_BYTES equ 240
PATIENCE_TICKS equ 1100		; about a minute of BIOS ticks

start:
	mov ax, 0x3509
	int 0x21
	mov [old_09], bx
	mov [old_09 + 2], es
	mov ax, 0x2509
	mov dx, handler
	int 0x21
	mov dx, ready_name
	xor cx, cx
	call write_file
	jc .fail
	push 0x40
	pop es
	mov si, [es:0x6c]
.wait:
	sti
	hlt
	cmp byte [done], 0
	jne .report
	mov ax, [es:0x6c]
	sub ax, si
	cmp ax, PATIENCE_TICKS
	jb .wait
.report:
	push ds
	lds dx, [old_09]
	mov ax, 0x2509
	int 0x21
	pop ds
	mov dx, result_name
	mov cx, [count]
	mov si, bytes
	call write_file
	jc .fail
	dos_exit 0
.fail:
	dos_exit 1

handler:
	push ax
	push di
	push ds
	push cs
	pop ds
	in al, 0x60
	mov di, [count]
	cmp di, MAX_BYTES
	jae .full
	mov [bytes + di], al
	inc word [count]
.full:
	cmp al, 0x81
	jne .eoi
	mov byte [done], 1
.eoi:
	mov al, 0x20
	out 0x20, al
	pop ds
	pop di
	pop ax
	iret

%include "write_file.inc"

ready_name: db "READY", 0
result_name: db "KEYS.BIN", 0
old_09: dd 0
done: db 0
count: dw 0
bytes: times MAX_BYTES db 0
