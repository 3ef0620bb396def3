; Writes the COM bases of the BIOS data area (40h:00h-07h) and the serial-port count of the
; equipment word (bits 9-11 of 40h:10h) into the file named by the first word of the tail.
%include "guest.inc"
%include "tail_name.inc"
	org 0x100
start:
	tail_first_word
	push si
	push ds
	mov ax, 0x40
	mov ds, ax
	xor si, si
	mov di, record
	push cs
	pop es
	mov cx, 8
	rep movsb
	mov ax, [0x10]
	pop ds
	shr ax, 9
	and al, 7
	mov [record + 8], al
	pop dx
	mov si, record
	mov cx, 9
	call write_file
	dos_exit 0
%include "write_file.inc"
record times 9 db 0
