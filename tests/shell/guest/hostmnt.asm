; HOSTMNT: a guest program that tries to reach the host through the built-in programs. It
; EXECs MOUNT, IMGMOUNT (with the host path of an image given as its own first word), a
; secondary COMMAND.COM with a MOUNT line and CONFIG -writeconf, then IMGMOUNT of FD.IMG by its
; DOS name and IMGMOUNT -u. After each run it appends to HOSTRES.TXT the run's return code as a
; digit and "Y" or "N" for whether drive E: exists.
%include "tail_name.inc"
	org 0x100
start:
	mov sp, stack_top
	mov ah, 0x4a                ; keep 64 KiB, free the rest for the children
	mov bx, 0x1000
	int 0x21
	tail_first_word             ; SI: the image's host path, CX: its length
	mov di, host_tail + 1
	mov ax, ' E'
	stosw
	mov al, ' '
	stosb
	rep movsb
	mov si, floppy_switch
	mov cx, floppy_switch_end - floppy_switch
	rep movsb
	mov al, 13
	stosb
	mov ax, di
	sub ax, host_tail + 2
	mov [host_tail], al

	mov ah, 0x3c                ; create the result file
	xor cx, cx
	mov dx, result_name
	int 0x21
	jc .fail
	mov [result], ax

	mov dx, mount_name
	mov bx, mount_tail
	call run
	mov dx, imgmount_name
	mov bx, host_tail
	call run
	mov dx, command_name
	mov bx, shell_tail
	call run
	mov dx, config_name
	mov bx, config_tail
	call run
	mov dx, imgmount_name
	mov bx, dos_tail
	call run
	mov dx, imgmount_name
	mov bx, unmount_tail
	call run

	mov ah, 0x3e
	mov bx, [result]
	int 0x21
	mov ax, 0x4c00
	int 0x21
.fail:
	mov ax, 0x4c01
	int 0x21

; Runs DS:DX with the command tail at BX and records its return code and drive E:.
run:
	mov [block + 2], bx
	mov [block + 4], cs
	mov [block + 8], cs
	mov [block + 12], cs
	mov ax, 0x4b00
	mov bx, block
	int 0x21
	mov al, 'X'                 ; the start failed
	jc .record
	mov ah, 0x4d
	int 0x21
	add al, '0'
.record:
	mov [line], al
	mov ah, 0x36                ; free space of E: (AX=FFFFh: no such drive)
	mov dl, 5
	int 0x21
	mov byte [line + 1], 'Y'
	cmp ax, 0xffff
	jne .write
	mov byte [line + 1], 'N'
.write:
	mov ah, 0x40
	mov bx, [result]
	mov cx, 2
	mov dx, line
	int 0x21
	ret

result dw 0
line db 0, 0
result_name db "HOSTRES.TXT", 0
mount_name db "Z:\MOUNT.COM", 0
imgmount_name db "Z:\IMGMOUNT.COM", 0
command_name db "Z:\COMMAND.COM", 0
config_name db "Z:\CONFIG.COM", 0
floppy_switch db " -t floppy"
floppy_switch_end:
%macro command_tail 1
	%strlen length %1
	db length, %1, 13
%endmacro
mount_tail: command_tail " E /"
shell_tail: command_tail " /C MOUNT E /"
config_tail: command_tail " -writeconf esc.con"
dos_tail: command_tail " E C:\FD.IMG -t floppy"
unmount_tail: command_tail " -u E"
block:
	dw 0                        ; environment: a copy of ours
	dw 0, 0                     ; command tail
	dw 0x5c, 0
	dw 0x6c, 0
host_tail times 130 db 0
	times 512 db 0
stack_top:
