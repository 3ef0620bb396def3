; Leaves the shell's standard input on an empty file, as a stray program can, and types
; "exit" into the keyboard buffer. The shell meets the end of that input at its prompt: it
; must take the keyboard back (and so read "exit" and end the run) instead of spinning on the
; empty file, deaf to the keyboard and to a quit.
	org 100h
	mov ah, 3Ch             ; create EMPTY.TXT
	xor cx, cx
	mov dx, name
	int 21h
	jc .done
	mov bx, ax
	les di, [34h]           ; our handle table
	mov al, [es:di + bx]    ; the file's system table entry
	mov byte [es:di + bx], 0FFh ; handed over: our end does not close it
	mov es, [16h]           ; the shell's PSP
	mov [es:18h], al        ; its handle 0 now reads the empty file
	mov si, keys
.type:	lodsb
	test al, al
	jz .done
	mov cl, al
	xor ch, ch
	mov ah, 05h             ; store a keystroke
	int 16h
	jmp .type
.done:	mov ax, 4C00h
	int 21h

name:	db "EMPTY.TXT", 0
keys:	db "exit", 13, 0
