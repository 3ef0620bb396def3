; Files on the host-directory drive C: through INT 21h. Results at 0000:0500h + 6 * n:
; AX, DX, FLAGS of
;   0: create "NEW.TXT"          1: write "0123456789"      2: seek to 4
;   3: read 2 bytes (to buf)     4: seek to 3               5: write 0 bytes (cuts)
;   6: seek to 8                 7: write "Z"               8: close
;   9: open "new.txt" to read   10: write 1 byte through it 11: close
;  12: mkdir "SUB"              13: mkdir "NEW.TXT"         14: mkdir "A*"
;  15: chdir "SUB"              16: getcwd (to cwd_text)         17: create "..\..\..\ESC.TXT"
;  18: close                    19: rename \NEW.TXT -> \ESC.TXT (exists)
;  20: rename C:\ESC.TXT -> Z:\X.TXT                        21: open "OUTFILE" (a link out)
;  22: open "..\..\SENTINEL.TXT"                            23: chdir "\"
;  24: rmdir "SUB"              25: delete "ESC.TXT"        26: delete "ESC.TXT" again
;  27: temporary file in "C:\" (name to temp)               28: close it
;  29: truename "sub\..\x.txt" (to truename)                30: AX=6C00h "EXT.TXT" DX=0010h (CX in the DX field)
;  31: close                    32: AX=6C00h "EXT.TXT" DX=0001h (CX in the DX field)
;  33: close                    34: find first "*.*" with 10h, then find next until the end:
;      the names go to 0000:0700h, 13 bytes each; the last find's AX/DX/FLAGS is record 34
;  35: open "C:\" (the root)    36: AX=6C00h "EXT.TXT" DX=0005h (an unknown action)
	bits 16
	org ORG
start:
	push cs
	pop ds
	push cs
	pop es
	xor di, di
	mov ah, 0x3c
	xor cx, cx
	mov dx, new_name
	call dos
	mov [handle], ax
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 10
	mov dx, digits
	call dos
	mov cx, 4
	call seek
	mov ah, 0x3f
	mov bx, [handle]
	mov cx, 2
	mov dx, buf
	call dos
	mov cx, 3
	call seek
	mov ah, 0x40
	mov bx, [handle]
	xor cx, cx
	mov dx, digits
	call dos
	mov cx, 8
	call seek
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 1
	mov dx, letter
	call dos
	call close
	mov ax, 0x3d00
	mov dx, new_lower
	call dos
	mov [handle], ax
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 1
	mov dx, letter
	call dos
	call close
	mov ah, 0x39
	mov dx, sub_name
	call dos
	mov ah, 0x39
	mov dx, new_name
	call dos
	mov ah, 0x39
	mov dx, wild_name
	call dos
	mov ah, 0x3b
	mov dx, sub_name
	call dos
	mov ah, 0x47
	mov dl, 0
	mov si, cwd_text
	call dos
	mov ah, 0x3c
	xor cx, cx
	mov dx, climb_name
	call dos
	mov [handle], ax
	call close
	mov ah, 0x56
	mov dx, root_new
	mov [di_save], di
	mov di, root_esc
	call dos_di
	mov ah, 0x56
	mov dx, c_esc
	mov [di_save], di
	mov di, z_name
	call dos_di
	mov ax, 0x3d02
	mov dx, out_link
	call dos
	mov ax, 0x3d02
	mov dx, sentinel
	call dos
	mov ah, 0x3b
	mov dx, root
	call dos
	mov ah, 0x3a
	mov dx, sub_name
	call dos
	mov ah, 0x41
	mov dx, esc_name
	call dos
	mov ah, 0x41
	mov dx, esc_name
	call dos
	mov ah, 0x5a
	xor cx, cx
	mov dx, temp
	call dos
	mov [handle], ax
	call close
	mov ah, 0x60
	mov si, true_in
	mov [di_save], di
	mov di, truename
	call dos_di
	mov ax, 0x6c00
	mov bx, 2
	xor cx, cx
	mov dx, 0x0010
	mov si, ext_name
	call dos_cx
	mov [handle], ax
	call close
	mov ax, 0x6c00
	mov bx, 2
	xor cx, cx
	mov dx, 0x0001
	mov si, ext_name
	call dos_cx
	mov [handle], ax
	call close
	; the listing
	mov ah, 0x4e
	mov cx, 0x10
	mov dx, all
	mov bp, 0x700
.next:
	clc
	int 0x21
	jc .done
	push di
	push es
	xor ax, ax
	mov es, ax
	mov di, bp
	mov si, 0x80 + 0x1e
	mov cx, 13
	rep movsb
	pop es
	pop di
	add bp, 13
	mov ah, 0x4f
	jmp .next
.done:
	call store
	mov ax, 0x3d00
	mov dx, root_only
	call dos
	mov ax, 0x6c00
	mov bx, 2
	xor cx, cx
	mov dx, 0x0005
	mov si, ext_name
	call dos
	retf

seek:
	mov ax, 0x4200
	mov bx, [handle]
	mov dx, cx
	xor cx, cx
	jmp dos

close:
	mov ah, 0x3e
	mov bx, [handle]
	jmp dos

; INT 21h with DI as an argument (saved in di_save), then the record.
dos_di:
	clc
	int 0x21
	mov di, [di_save]
	jmp store

%include "dos_records.inc"

new_name db "NEW.TXT", 0
new_lower db "new.txt", 0
sub_name db "SUB", 0
wild_name db "A*", 0
climb_name db "..\..\..\ESC.TXT", 0
root_new db "\NEW.TXT", 0
root_esc db "\ESC.TXT", 0
c_esc db "C:\ESC.TXT", 0
z_name db "Z:\X.TXT", 0
out_link db "OUTFILE", 0
sentinel db "..\..\SENTINEL.TXT", 0
root db "\", 0
esc_name db "ESC.TXT", 0
true_in db "sub\..\x.txt", 0
ext_name db "EXT.TXT", 0
all db "*.*", 0
root_only db "C:\", 0
digits db "0123456789"
letter db "Z"
handle dw 0
di_save dw 0
; Buffers past the program, at fixed offsets the test reads.
buf equ 0x8000
cwd_text equ 0x8010
truename equ 0x8100
temp db "C:\"
	times 20 db 0
