; FINDLIST: lists the names a find-first/next over the pattern in the tail returns (all
; attributes but the label), one name per line with its size, on standard output. Exit
; code 1 when the first search fails.
%include "guest.inc"
%include "tail_name.inc"
	org 0x100
start:
	tail_first_word
	mov ah, 0x1a            ; DTA at our buffer
	mov dx, dta
	int 0x21
	mov ah, 0x4e
	mov cx, 0x16
	mov dx, si
	int 0x21
	jc .fail
.entry:
	mov si, dta + 0x1e      ; the name, zero-terminated
	mov di, line
.copy:
	lodsb
	or al, al
	jz .named
	stosb
	jmp .copy
.named:
	mov al, ' '
	stosb
	mov ax, [dta + 0x1a]    ; size, as 8 hex digits
	mov dx, [dta + 0x1c]
	push ax
	mov ax, dx
	call hex16
	pop ax
	call hex16
	mov ax, 0x0a0d
	stosw
	mov cx, di
	sub cx, line
	mov ah, 0x40
	mov bx, 1
	mov dx, line
	int 0x21
	mov ah, 0x4f
	int 0x21
	jnc .entry
	dos_exit 0
.fail:
	dos_exit 1

; Writes AX as four hex digits at DI.
hex16:
	mov cx, 4
.digit:
	rol ax, 4
	push ax
	and al, 0x0f
	add al, '0'
	cmp al, '9'
	jbe .put
	add al, 'A' - '0' - 10
.put:
	stosb
	pop ax
	loop .digit
	ret

dta: times 128 db 0
line: times 64 db 0
