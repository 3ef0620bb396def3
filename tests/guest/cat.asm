; CAT: copies the file named in the tail (standard input without a name) to standard output.
%include "guest.inc"
%include "tail_name.inc"
	org 0x100
start:
	tail_first_word
	xor bx, bx
	jcxz .copy
	mov ax, 0x3d00
	mov dx, si
	int 0x21
	jc .fail
	mov bx, ax
.copy:
	mov ah, 0x3f
	mov cx, 512
	mov dx, buffer
	int 0x21
	jc .fail
	or ax, ax
	jz .done
	push bx
	mov cx, ax
	mov bx, 1
	mov ah, 0x40
	int 0x21
	pop bx
	jmp .copy
.done:
	dos_exit 0
.fail:
	dos_exit 1
buffer:
