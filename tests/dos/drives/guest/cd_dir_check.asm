; CDDIRCHK: drive D: is a directory mounted as a CD. RESULT.BIN gets, as words: INT 2Fh
; 150Bh AX for D:; 150Fh for \README.TXT flags and AX (no ISO 9660 volume: CF set); 1508h
; flags and the first word of the sector (zero-filled); the flags of creating D:\NEW.TXT.
%include "guest.inc"
	org 0x100
start:
	mov di, result
	mov ax, 0x150b
	mov cx, 3
	int 0x2f
	mov [di], ax
	add di, 2
	push cs
	pop es
	mov bx, path
	mov si, cs
	push di
	mov di, entry
	mov cx, 3
	mov ax, 0x150f
	clc
	int 0x2f
	pop di
	pushf
	pop word [di]
	mov [di + 2], ax
	add di, 4
	mov word [sector], 0x5a5a
	push di
	mov ax, 0x1508
	mov cx, 3
	mov dx, 1
	xor si, si
	mov di, 16
	mov bx, sector
	clc
	int 0x2f
	pop di
	pushf
	pop word [di]
	mov ax, [sector]
	mov [di + 2], ax
	add di, 4
	mov ah, 0x3c
	xor cx, cx
	mov dx, new_name
	clc
	int 0x21
	pushf
	pop word [di]
	add di, 2
	mov cx, di
	sub cx, result
	mov dx, result
	jmp write_result

%include "result_file.inc"
path: db "\README.TXT", 0
new_name: db "D:\NEW.TXT", 0
entry: times 256 db 0
result: times 32 db 0
sector: times 2048 db 0
