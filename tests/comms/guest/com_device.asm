; The COM1 device on a line that never answers: a write of 3 bytes and a read of 3 bytes,
; each timed in BIOS ticks. COMDEV.BIN holds, for the write and then the read: CF (byte),
; AX (word), ticks taken (word) and the MCR afterwards (byte).
%include "guest.inc"
	org 0x100
BASE equ 0x3F8
start:
	mov ax, 0x3D02
	mov dx, com1
	int 0x21
	jc .fail
	mov [handle], ax
	mov di, record
	mov ah, 0x40
	call timed
	mov ah, 0x3F
	call timed
	mov ah, 0x3E
	mov bx, [handle]
	int 0x21
	mov dx, name
	mov si, record
	mov cx, 12
	call write_file
	dos_exit 0
.fail:
	dos_exit 1

; AH = 40h or 3Fh on the handle with 3 bytes at data; stores the record at DI.
timed:
	push ax
	mov ax, 0x40
	mov es, ax
	mov si, [es:0x6C]
	pop ax
	mov bx, [handle]
	mov cx, 3
	mov dx, data
	int 0x21
	setc [di]
	mov [di + 1], ax
	mov ax, [es:0x6C]
	sub ax, si
	mov [di + 3], ax
	mov dx, BASE + 4
	in al, dx
	mov [di + 5], al
	add di, 6
	ret

%include "write_file.inc"
com1 db "COM1", 0
name db "COMDEV.BIN", 0
handle dw 0
data db "abc"
record times 12 db 0
