; CDAUDCHK: finds "MSCD001 " on the DOS device chain from NUL and talks to drive D: through
; its strategy and interrupt entries and through INT 2Fh AH=15h. RESULT.BIN gets the
; records below in order (words unless said); SECTORS.BIN the two sectors of AX=1508h.
;   chain: found (1/0)
;   1500h BX, CX; 150Bh AX, BX; 150Ch BX; 150Dh first letter (byte)
;   1505h flags, AX; 1508h flags
;   150Fh \MANY\FILE0119.DAT, copy 0: flags, AX, 48 record bytes
;   150Fh same, copy 1: flags, AX, 64 entry bytes
;   150Fh \MANY\NOSUCH.DAT: flags, AX
;   IOCTL 0Ah status + 7 bytes; 0Bh (track 2) status + 7 bytes; 0Ch status + 11 bytes
;   play from track 2 for 75 sectors: status; 0Fh status + 11 bytes
;   stop, resume, stop, stop: statuses
;   play 30 sectors: status; then the status once the play has ended, and 1 if it
;   ended within about four seconds (0 if it timed out)
%include "guest.inc"
	org 0x100
start:
	mov di, result
	call find_driver
	mov [di], ax
	add di, 2
	mov ax, 0x1500
	xor bx, bx
	int 0x2f
	mov [di], bx
	mov [di + 2], cx
	mov ax, 0x150b
	mov cx, 3
	int 0x2f
	mov [di + 4], ax
	mov [di + 6], bx
	mov ax, 0x150c
	int 0x2f
	mov [di + 8], bx
	add di, 10
	mov ax, 0x150d
	push cs
	pop es
	mov bx, letters
	int 0x2f
	mov al, [letters]
	mov [di], al
	inc di
	; 1505h: volume descriptor 0
	mov ax, 0x1505
	mov cx, 3
	xor dx, dx
	mov bx, sectors
	clc
	int 0x2f
	pushf
	pop word [di]
	mov [di + 2], ax
	add di, 4
	; 1508h: sectors 16 and 17 (SI:DI is the start sector, so the cursor waits aside)
	mov [cursor_1508], di
	mov ax, 0x1508
	mov cx, 3
	mov dx, 2
	xor si, si
	mov di, 16
	mov bx, sectors
	clc
	int 0x2f
	pushf
	pop ax
	mov di, [cursor_1508]
	mov [di], ax
	add di, 2
	; 150Fh without and with the copy flag, then a missing name
	mov si, path_found
	mov ch, 0
	call dir_entry
	mov si, entry
	mov cx, 48
	rep movsb
	mov si, path_found
	mov ch, 1
	call dir_entry
	mov si, entry
	mov cx, 64
	rep movsb
	mov si, path_missing
	mov ch, 0
	call dir_entry
	; IOCTL input 0Ah, 0Bh for track 2, 0Ch
	mov byte [control], 0x0a
	mov cx, 7
	call ioctl_in
	mov byte [control], 0x0b
	mov byte [control + 1], 2
	mov cx, 7
	call ioctl_in
	mov eax, [control + 2]
	mov [track2], eax
	mov byte [control], 0x0c
	mov cx, 11
	call ioctl_in
	; play 75 sectors from track 2 (Red Book address)
	mov eax, [track2]
	mov ecx, 75
	call play
	mov byte [control], 0x0f
	mov cx, 11
	call ioctl_in
	mov al, 0x85
	call simple
	mov al, 0x88
	call simple
	mov al, 0x85
	call simple
	mov al, 0x85
	call simple
	; a short play, then wait for it to end
	mov eax, [track2]
	mov ecx, 30
	call play
	push ds
	mov ax, 0x40
	mov ds, ax
	mov bx, [0x6c]
	pop ds
	mov [start_tick], bx
.wait:
	mov al, 0x0d
	mov byte [req + 2], al
	call driver_request
	test word [req + 3], 0x0200
	jz .ended
	push ds
	mov ax, 0x40
	mov ds, ax
	mov ax, [0x6c]
	pop ds
	sub ax, [start_tick]
	cmp ax, 73
	jb .wait
	mov ax, [req + 3]
	mov [di], ax
	mov word [di + 2], 0
	jmp .done
.ended:
	mov ax, [req + 3]
	mov [di], ax
	mov word [di + 2], 1
.done:
	add di, 4
	; SECTORS.BIN first, then RESULT.BIN (which ends the program)
	mov ah, 0x3c
	xor cx, cx
	mov dx, sectors_name
	int 0x21
	jc .no_sectors
	mov bx, ax
	mov ah, 0x40
	mov cx, 4096
	mov dx, sectors
	int 0x21
	mov ah, 0x3e
	int 0x21
.no_sectors:
	mov cx, di
	sub cx, result
	mov dx, result
	jmp write_result

; Walks the device chain from NUL (list of lists + 22h) for "MSCD001 "; AX = 1 when found,
; and the entry pointers are taken from the header.
find_driver:
	mov ah, 0x52
	int 0x21
	add bx, 0x22
	mov cx, 64
.next:
	push cx
	push di
	lea di, [bx + 0x0a]
	mov si, name
	mov cx, 8
	repe cmpsb
	pop di
	pop cx
	je .found
	les bx, [es:bx]
	cmp bx, 0xffff
	je .none
	loop .next
.none:
	xor ax, ax
	ret
.found:
	mov ax, [es:bx + 6]
	mov [strategy], ax
	mov [strategy + 2], es
	mov ax, [es:bx + 8]
	mov [interrupt], ax
	mov [interrupt + 2], es
	mov ax, 1
	ret

; The request header through the driver's own entries (ES:BX = header).
driver_request:
	mov byte [req], 0x1b
	mov byte [req + 1], 0
	mov word [req + 3], 0
	push di
	push cs
	pop es
	mov bx, req
	call far [strategy]
	push cs
	pop es
	mov bx, req
	call far [interrupt]
	pop di
	ret

; A request with no parameters (command in AL); its status to [di].
simple:
	mov [req + 2], al
	call driver_request
	mov ax, [req + 3]
	mov [di], ax
	add di, 2
	ret

; Play EAX (Red Book) for ECX sectors; the status to [di].
play:
	mov byte [req + 2], 0x84
	mov byte [req + 0x0d], 1
	mov [req + 0x0e], eax
	mov [req + 0x12], ecx
	call driver_request
	mov byte [req + 0x0d], 0
	mov ax, [req + 3]
	mov [di], ax
	add di, 2
	ret

; IOCTL input on the control block; status and CX bytes of the block to [di].
ioctl_in:
	push cx
	mov byte [req + 2], 3
	mov word [req + 0x0e], control
	mov [req + 0x10], cs
	mov word [req + 0x12], 16
	call driver_request
	mov ax, [req + 3]
	mov [di], ax
	add di, 2
	pop cx
	mov si, control + 1
	rep movsb
	ret

; 150Fh for the path at SI with copy flag CH; flags and AX to [di], the entry to `entry`.
dir_entry:
	push di
	mov cl, 3
	push cs
	pop es
	mov bx, si
	mov si, cs
	mov di, entry
	mov ax, 0x150f
	clc
	int 0x2f
	pop di
	pushf
	pop word [di]
	mov [di + 2], ax
	add di, 4
	ret

%include "result_file.inc"
name: db "MSCD001 "
sectors_name: db "SECTORS.BIN", 0
path_found: db "\MANY\FILE0119.DAT", 0
path_missing: db "\MANY\NOSUCH.DAT", 0
strategy: dd 0
interrupt: dd 0
track2: dd 0
start_tick: dw 0
cursor_1508: dw 0
letters: times 8 db 0
req: times 0x20 db 0
control: times 16 db 0
entry: times 256 db 0
result: times 512 db 0
sectors: times 4096 db 0
