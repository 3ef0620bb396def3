; Handles on devices. Results at 0000:0500h + 6 * n: AX, DX, FLAGS of
;   0: open "nul.xyz"   1: read 5 bytes from it   2: AX=4400h on it   3: duplicate it
;   4: close the first  5: close the copy         6: close the copy again
;   7: force-duplicate handle 1 onto handle 25    8: open "TESTDEV"
;   9: read from it after INT 60h (the test uninstalls and reinstalls the device)
;   10: close it        11: AX=0C00h with handle 0 naming an empty slot   12: AH=0Bh
;   13: create "CON"    14: write "Z" to it       15: create new "NUL"
;   16: AX=6C00h "NUL" DX=0001h (CX in the DX field)   17: AX=5700h on handle 1
	bits 16
	org ORG
start:
	push cs
	pop ds
	xor di, di
	mov ax, 0x3d00
	mov dx, nul_name
	call dos
	mov [handle], ax
	mov ah, 0x3f
	mov bx, [handle]
	mov cx, 5
	mov dx, data
	call dos
	mov ax, 0x4400
	mov bx, [handle]
	call dos
	mov ah, 0x45
	mov bx, [handle]
	call dos
	mov [copy], ax
	mov ah, 0x3e
	mov bx, [handle]
	call dos
	mov ah, 0x3e
	mov bx, [copy]
	call dos
	mov ah, 0x3e
	mov bx, [copy]
	call dos
	mov ah, 0x46
	mov bx, 1
	mov cx, 25
	call dos
	mov ax, 0x3d02
	mov dx, test_name
	call dos
	mov [handle], ax
	int 0x60
	mov ah, 0x3f
	mov bx, [handle]
	mov cx, 4
	mov dx, data
	call dos
	mov ah, 0x3e
	mov bx, [handle]
	call dos
	mov al, [0x18]         ; PSP handle 0
	mov [saved0], al
	mov byte [0x18], 0x50
	mov ax, 0x0c00
	call dos
	mov ah, 0x0b
	call dos
	mov al, [saved0]
	mov [0x18], al
	mov ah, 0x3c
	mov cx, 0
	mov dx, con_name
	call dos
	mov [handle], ax
	mov ah, 0x40
	mov bx, [handle]
	mov cx, 1
	mov dx, letter
	call dos
	mov ah, 0x5b
	mov cx, 0
	mov dx, nul_plain
	call dos
	mov ax, 0x6c00
	mov bx, 0
	mov cx, 0
	mov dx, 0x0001
	mov si, nul_plain
	call dos_cx
	mov ax, 0x5700
	mov bx, 1
	call dos
	retf

%include "dos_records.inc"

nul_name db "nul.xyz", 0
nul_plain db "NUL", 0
test_name db "TESTDEV", 0
con_name db "CON", 0
letter db "Z"
handle dw 0
copy dw 0
saved0 db 0
data times 8 db 0
