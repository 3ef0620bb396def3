; Writes what the IPX driver's set-up and teardown touch to the file named on the command
; line: the vector table (0000:0000-03FF), port A1h, AL, ES and DI after INT 2Fh AX=7A00h,
; and AX after INT 7Ah BX=001Ah (when vector 7Ah is set).
	org 0x100
	cpu 386

%include "guest.inc"
%include "tail_name.inc"

start:
	tail_first_word
	mov [name], si
	push ds
	xor ax, ax
	mov ds, ax
	xor si, si
	mov di, snap
	mov cx, 1024
	cld
	rep movsb
	pop ds
	in al, 0xa1
	stosb
	push di
	mov ax, 0x7a00
	xor di, di
	push es
	int 0x2f
	mov bx, es
	pop es
	mov dx, di
	pop di
	stosb
	mov ax, bx
	stosw
	mov ax, dx
	stosw
	mov ax, 0x5555
	push ds
	xor bx, bx
	mov ds, bx
	mov cx, [0x7a * 4]
	or cx, [0x7a * 4 + 2]
	pop ds
	jcxz .no_vector
	mov bx, 0x1a
	int 0x7a
.no_vector:
	stosw
	mov cx, di
	sub cx, snap
	mov dx, [name]
	mov si, snap
	call write_file
	dos_exit 0

%include "write_file.inc"

section .bss
name: resw 1
snap: resb 1100
