; COPYFILE SOURCE TARGET: copies one file through DOS handles in 4 KB reads and writes.
; Exit code 0 on success, 1 when a call fails.
bits 16
org 0x100

start:
	mov si, 0x81
	call skip_blanks
	mov [source], si
	call end_word
	call skip_blanks
	mov [target], si
	call end_word
	mov ax, 0x3D00            ; open the source for reading
	mov dx, [source]
	int 0x21
	jc fail
	mov [in_handle], ax
	mov ah, 0x3C              ; create the target
	xor cx, cx
	mov dx, [target]
	int 0x21
	jc fail
	mov [out_handle], ax
copy:
	mov ah, 0x3F
	mov bx, [in_handle]
	mov cx, 4096
	mov dx, buffer
	int 0x21
	jc fail
	test ax, ax
	jz done
	mov cx, ax
	mov ah, 0x40
	mov bx, [out_handle]
	mov dx, buffer
	int 0x21
	jc fail
	jmp copy
done:
	mov ah, 0x3E
	mov bx, [out_handle]
	int 0x21
	jc fail
	mov ah, 0x3E
	mov bx, [in_handle]
	int 0x21
	mov ax, 0x4C00
	int 0x21
fail:
	mov ax, 0x4C01
	int 0x21

skip_blanks:
	cmp byte [si], ' '
	jne .out
	inc si
	jmp skip_blanks
.out:
	ret

; Ends the word at SI with a zero byte; SI moves past it.
end_word:
	mov al, [si]
	cmp al, ' '
	je .cut
	cmp al, 0x0D
	je .cut
	test al, al
	jz .last
	inc si
	jmp end_word
.cut:
	mov byte [si], 0
	inc si
	ret
.last:
	ret

source:     dw 0
target:     dw 0
in_handle:  dw 0
out_handle: dw 0
buffer:
