; FCB file work on drive C: (the current drive), with D: mounted beside it. Results at
; 0000:0500h, one word each:
;   00 create TEST1.TMP   02 write to it        04 create TEST2.TMP  06 create KEEP.DAT
;   08 five 64-byte writes (last AL)            0A open KEEP.DAT     0C random block read AL
;   0E its CX             10 random record after it                  12 rename KEEP -> DONE
;   14 rename with "?"    16 delete ????????.TMP                     18 delete again
;   1A AX=4300h CX of DONE.DAT                  1C open C:SAME.DAT   1E open D:SAME.DAT
;   20 first byte read through the C: FCB       22 first byte through the D: FCB
;   24 file size of DONE.DAT in 128-byte records (AH=23h)
	bits 16
	org 0x100
start:
	push cs
	pop ds
	push cs
	pop es
	mov ah, 0x1a
	mov dx, dta
	int 0x21
	xor di, di
	; two .TMP files and the data file
	mov si, tmp1
	call fresh_fcb
	mov ah, 0x16
	call fcb_call
	mov ah, 0x15
	call fcb_call
	mov ah, 0x10
	int 0x21
	mov si, tmp2
	call fresh_fcb
	mov ah, 0x16
	call fcb_call
	mov ah, 0x10
	int 0x21
	mov si, keep
	call fresh_fcb
	mov ah, 0x16
	call fcb_call
	mov word [fcb + 0x0e], 64
	mov cx, 5
.write:
	mov al, 6
	sub al, cl
	mov [dta], al              ; records 1..5 start with their number
	push cx
	mov ah, 0x15
	mov dx, fcb
	int 0x21
	pop cx
	loop .write
	xor ah, ah
	call store
	mov ah, 0x10
	mov dx, fcb
	int 0x21
	; read it back as 128-byte records: 2.5 of them
	mov si, keep
	call fresh_fcb
	mov ah, 0x0f
	call fcb_call
	mov dword [fcb + 0x21], 0
	mov ah, 0x27
	mov cx, 3
	mov dx, fcb
	int 0x21
	xor ah, ah
	call store
	mov ax, cx
	call store
	mov ax, [fcb + 0x21]
	call store
	mov ah, 0x10
	mov dx, fcb
	int 0x21
	; rename, the refused wildcard rename, and the wildcard delete twice
	mov si, rename_names
	call fresh_fcb
	mov ah, 0x17
	call fcb_call
	mov si, wild_rename
	call fresh_fcb
	mov ah, 0x17
	call fcb_call
	mov si, tmp_pattern
	call fresh_fcb
	mov ah, 0x13
	call fcb_call
	mov ah, 0x13
	call fcb_call
	mov ax, 0x4300
	mov dx, done_path
	int 0x21
	mov ax, cx
	call store
	; one name on two drives
	mov si, same_c
	call fresh_fcb
	mov ah, 0x0f
	call fcb_call
	mov si, same_d
	mov bx, fcb2
	call fresh_fcb_at
	mov ah, 0x0f
	mov dx, fcb2
	int 0x21
	xor ah, ah
	call store
	mov ah, 0x14
	mov dx, fcb
	int 0x21
	mov al, [dta]
	xor ah, ah
	call store
	mov ah, 0x14
	mov dx, fcb2
	int 0x21
	mov al, [dta]
	xor ah, ah
	call store
	mov si, done_name
	call fresh_fcb
	mov word [fcb + 0x0e], 128
	mov ah, 0x23
	mov dx, fcb
	int 0x21
	mov ax, [fcb + 0x21]
	call store
	mov ax, 0x4c00
	int 0x21

; AH = function on the FCB at fcb; AL (AH cleared) goes to the results.
fcb_call:
	mov dx, fcb
	int 0x21
	xor ah, ah
store:
	push ds
	push bx
	xor bx, bx
	mov ds, bx
	mov [0x500 + di], ax
	pop bx
	pop ds
	add di, 2
	ret

; Copies 28h bytes of FCB text from SI into a zeroed FCB at fcb (or at BX).
fresh_fcb:
	mov bx, fcb
fresh_fcb_at:
	push di
	mov di, bx
	push cx
	mov cx, 0x28
	rep movsb
	pop cx
	pop di
	ret

; drive, 8 name bytes, 3 extension bytes, then zeros (current block, record size ...)
%macro fcb_text 3
	db %1
	db %2
	db %3
	times 0x28 - 12 db 0
%endmacro
tmp1:	fcb_text 0, 'TEST1   ', 'TMP'
tmp2:	fcb_text 0, 'TEST2   ', 'TMP'
keep:	fcb_text 0, 'KEEP    ', 'DAT'
done_name: fcb_text 0, 'DONE    ', 'DAT'
tmp_pattern: fcb_text 0, '????????', 'TMP'
same_c:	fcb_text 3, 'SAME    ', 'DAT'
same_d:	fcb_text 4, 'SAME    ', 'DAT'
rename_names:
	db 0, 'KEEP    ', 'DAT'
	times 4 db 0
	db 0, 'DONE    ', 'DAT'
	times 0x28 - 0x1c db 0
wild_rename:
	db 0, 'DONE    ', 'DAT'
	times 4 db 0
	db 0, 'D?NE    ', 'DAT'
	times 0x28 - 0x1c db 0
done_path: db 'C:\DONE.DAT', 0
fcb:	times 0x28 db 0
fcb2:	times 0x28 db 0
dta:	times 0x200 db 0
