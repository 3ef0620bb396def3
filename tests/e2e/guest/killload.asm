; KILLLOAD: a write, move and delete workload on the current drive that never ends, for the
; kill campaign (tests/e2e/kill_fat.py). Each round creates Fn.DAT in the root and writes it in
; pieces, moves it into SUB, opens it there, appends, cuts it short, writes again, and deletes
; the file of three rounds before; n runs through the digits.
	org 0x100
start:
	mov sp, stack_top
	mov ah, 0x39                ; MD SUB (fails once it exists)
	mov dx, sub_name
	int 0x21
round:
	mov al, [digit]
	inc al
	cmp al, '9'
	jbe .keep
	mov al, '0'
.keep:
	mov [digit], al
	mov [root_name + 1], al
	mov [sub_file + 5], al
	sub al, 3
	cmp al, '0'
	jae .old
	add al, 10
.old:
	mov [old_file + 5], al

	mov ah, 0x41                ; a file of that name left in SUB goes first
	mov dx, sub_file
	int 0x21
	mov ah, 0x3c
	xor cx, cx
	mov dx, root_name
	int 0x21
	jc round
	mov bx, ax
	mov si, 8
.pieces:
	mov ah, 0x40
	mov cx, 2500
	mov dx, data
	int 0x21
	dec si
	jnz .pieces
	mov ah, 0x3e
	int 0x21

	push ds
	pop es
	mov ah, 0x56                ; move it into SUB
	mov dx, root_name
	mov di, sub_file
	int 0x21

	mov ax, 0x3d02
	mov dx, sub_file
	int 0x21
	jc .delete
	mov bx, ax
	mov ax, 0x4202              ; append
	xor cx, cx
	xor dx, dx
	int 0x21
	mov ah, 0x40
	mov cx, 3000
	mov dx, data
	int 0x21
	mov ax, 0x4200              ; cut at 1000
	xor cx, cx
	mov dx, 1000
	int 0x21
	mov ah, 0x40
	xor cx, cx
	int 0x21
	mov ah, 0x40                ; and grow again
	mov cx, 6000
	mov dx, data
	int 0x21
	mov ah, 0x3e
	int 0x21
.delete:
	mov ah, 0x41
	mov dx, old_file
	int 0x21
	jmp round

digit db '9'
sub_name db "SUB", 0
root_name db "F0.DAT", 0
sub_file db "SUB\F0.DAT", 0
old_file db "SUB\F0.DAT", 0
data times 6000 db 0x5a
	times 256 db 0
stack_top:
