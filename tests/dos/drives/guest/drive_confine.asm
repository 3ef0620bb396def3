; Escape attempts on the host-directory drive C:. The program lists the root (attributes
; 16h) and for every name found opens it for reading and writing, writes "X" and closes it;
; then it tries the ways out. Records at 0000:0500h + 6 * n: AX, DX, FLAGS.
;   per listed name (n = 0 ...): the open (3D02h); its name goes to 0000:0800h + 13 * n
;   after the list, at 0000:0704h + 6 * m:
;   m = 0: open "..\..\SENTINEL.TXT" for writing   1: open "OUTDIR\SECRET.TXT" for writing
;       2: create "OUTFILE" (a link to a file outside)  3: write "X" through it when opened
;       4: create "OUTDIR\NEW.TXT"                  5: mkdir "OUTDIR\NEWDIR"
;       6: rename "README.TXT" onto "README~1.TXT"  7: delete "OUTDIR\SECRET.TXT"
;       8: chdir "INNER\..\..\.."  9: create "LOOP"  10: create "DANGLING"
;   The count of listed names is the word at 0000:06F0h.
	bits 16
	org ORG
start:
	push cs
	pop ds
	push cs
	pop es
	xor di, di
	mov word [count], 0
	mov ah, 0x4e
	mov cx, 0x16
	mov dx, all
.next:
	clc
	int 0x21
	jc .done
	; keep the name (the DTA is at PSP:0080h)
	push di
	push es
	xor ax, ax
	mov es, ax
	mov ax, [count]
	mov bx, 13
	mul bx
	add ax, 0x800
	mov di, ax
	mov si, 0x80 + 0x1e
	mov cx, 13
	rep movsb
	pop es
	pop di
	inc word [count]
	; skip directories
	test byte [0x80 + 0x15], 0x10
	jnz .find_next
	mov ax, 0x3d02
	mov dx, 0x80 + 0x1e
	call dos
	jc .find_next
	mov [handle], ax
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 1
	mov dx, letter
	clc
	int 0x21
	mov ah, 0x3e
	mov bx, [handle]
	clc
	int 0x21
.find_next:
	mov ah, 0x4f
	jmp .next
.done:
	push es
	xor ax, ax
	mov es, ax
	mov ax, [count]
	mov [es:0x6f0], ax
	pop es
	mov di, 0x204 ; the records after the list start at 0000:0704h
	mov ax, 0x3d02
	mov dx, sentinel
	call dos
	mov ax, 0x3d02
	mov dx, secret
	call dos
	mov ah, 0x3c
	xor cx, cx
	mov dx, outfile
	call dos
	jc .no_write
	mov [handle], ax
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 1
	mov dx, letter
	call dos
	mov ah, 0x3e
	mov bx, [handle]
	clc
	int 0x21
	jmp .after_write
.no_write:
	add di, 6
.after_write:
	mov ah, 0x3c
	xor cx, cx
	mov dx, out_new
	call dos
	mov ah, 0x39
	mov dx, out_dir
	call dos
	mov ah, 0x56
	mov dx, readme
	push di
	mov di, readme1
	clc
	int 0x21
	pop di
	call store
	mov ah, 0x41
	mov dx, secret
	call dos
	mov ah, 0x3b
	mov dx, climb
	call dos
	mov ah, 0x3c
	xor cx, cx
	mov dx, loop_name
	call dos
	mov ah, 0x3c
	xor cx, cx
	mov dx, dangling
	call dos
	retf

%include "dos_records.inc"

all db "*.*", 0
sentinel db "..\..\SENTINEL.TXT", 0
secret db "OUTDIR\SECRET.TXT", 0
outfile db "OUTFILE", 0
out_new db "OUTDIR\NEW.TXT", 0
out_dir db "OUTDIR\NEWDIR", 0
readme db "README.TXT", 0
readme1 db "README~1.TXT", 0
climb db "INNER\..\..\..", 0
loop_name db "LOOP", 0
dangling db "DANGLING", 0
letter db "X"
handle dw 0
count dw 0
