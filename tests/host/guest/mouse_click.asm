; Mouse clicks seen by a DOS program: sets the video mode given in hex on the command line
; (mode 03h without one), resets the driver (INT 33h AX=00h), installs an event
; handler for left presses and releases (AX=0Ch, CX=06h), creates READY, then waits until
; the handler has seen RECORDS events (or about a minute has passed) and writes MOUSE.BIN:
; the reset's AX and BX, the number of events, then for each event the AX (event type),
; BX (buttons), CX (x) and DX (y) the handler received, as words. Each time the count has
; grown it creates SEENn (n its new value): the driver gives the handler the position at
; the time of the call, so the test moves the pointer on only once a click was handled.
%include "guest.inc"
	org 0x100

RECORDS equ 6
PATIENCE_TICKS equ 1100		; about a minute of BIOS ticks

start:
	mov si, 0x81
	call parse_hex
	mov ah, 0x00
	int 0x10
	xor ax, ax
	int 0x33
	mov [reset_ax], ax
	mov [reset_bx], bx
	mov ax, 0x000c
	mov cx, 0x0006
	mov dx, handler
	push cs
	pop es
	int 0x33
	call create_ready
	jc .fail
	push 0x40
	pop es
	mov si, [es:0x6c]
.wait:
	sti
	hlt
	mov ax, [count]
	cmp ax, [shown]
	je .same
	mov [shown], ax
	add al, '0'
	mov [seen_digit], al
	mov dx, seen_name
	call create_sign
	jc .fail
	mov ax, [shown]
.same:
	cmp ax, RECORDS
	jae .report
	mov ax, [es:0x6c]
	sub ax, si
	cmp ax, PATIENCE_TICKS
	jb .wait
.report:
	mov ax, 0x000c			; no handler any more: this program's memory goes away
	xor cx, cx
	int 0x33
	mov ah, 0x3c
	xor cx, cx
	mov dx, result_name
	int 0x21
	jc .fail
	mov bx, ax
	mov ah, 0x40
	mov cx, results_end - results
	mov dx, results
	int 0x21
	jc .fail
	mov ah, 0x3e
	int 0x21
	dos_exit 0
.fail:
	dos_exit 1

; AL = the hex number at SI (3 when there is none); blanks first are skipped.
parse_hex:
	xor bx, bx
	mov cx, 3
.blank:
	lodsb
	cmp al, ' '
	je .blank
.digit:
	sub al, '0'
	cmp al, 10
	jb .add
	and al, 0xdf			; a-f as A-F
	sub al, 'A' - '0' - 10
	cmp al, 10
	jb .end
	cmp al, 16
	jae .end
.add:
	shl bl, 4
	or bl, al
	mov cl, bl
	lodsb
	jmp .digit
.end:
	mov al, cl
	ret

; Called by the driver with AX = event, BX = buttons, CX = x, DX = y.
handler:
	push ds
	push di
	push cs
	pop ds
	mov di, [count]
	cmp di, RECORDS
	jae .done
	shl di, 3
	mov [records + di], ax
	mov [records + di + 2], bx
	mov [records + di + 4], cx
	mov [records + di + 6], dx
	inc word [count]
.done:
	pop di
	pop ds
	retf

%include "ready_file.inc"
result_name: db "MOUSE.BIN", 0
seen_name: db "SEEN"
seen_digit: db "0", 0
shown: dw 0

results:
reset_ax: dw 0
reset_bx: dw 0
count: dw 0
records: times RECORDS * 4 dw 0
results_end:
