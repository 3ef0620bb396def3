; COM1 on a host port, against a peer script on the far side:
;  1. 9600 8N1, DTR and RTS on; sends the bytes 00h-FFh, each when THR is empty.
;  2. Receives 16 bytes by polling LSR (HOSTRX.BIN).
;  3. Divisor 3 with LCR 1Fh, sends 'A' and waits for a reply byte; then LCR 2Bh, 'B'
;     and a reply (the peer looks at the host settings meanwhile).
;  4. Break on (LCR 43h): ten 'X' bytes timed, not sent; the LSR when the last has gone;
;     break off, sends 'C'.
;  5. INT 14h: AH=00h (9600 8N1), AH=01h 'Q', AH=02h for the peer's reply.
; HOSTST.BIN: the LSR of step 4, the AH of the INT 14h send, AX of the receive, and a
; byte per wait of step 3 (1 = the reply came).
%include "guest.inc"
%include "uart.inc"
	org 0x100
BASE equ UART_BASE
start:
	mov ax, 0x40
	mov es, ax
	uart_line 12, 0x03
	mov dx, BASE + 4
	mov al, 0x03
	out dx, al
	xor cx, cx
.send_all:
	mov al, cl
	call uart_send
	inc cx
	cmp cx, 256
	jb .send_all
	mov di, received
	mov cx, 16
.receive:
	call uart_receive
	jc .received
	mov [di], al
	inc di
	loop .receive
.received:
	uart_line 3, 0x1F
	mov al, 'A'
	call uart_send
	call uart_receive
	cmc
	setc [status + 4]
	uart_line 3, 0x2B
	mov al, 'B'
	call uart_send
	call uart_receive
	cmc
	setc [status + 5]
	; break: bytes are timed but go nowhere
	mov dx, BASE + 3
	mov al, 0x43
	out dx, al
	mov cx, 10
.break_bytes:
	mov al, 'X'
	call uart_send
	loop .break_bytes
	mov dx, BASE + 5
.wait_temt:
	in al, dx
	test al, 0x40
	jz .wait_temt
	mov [status], al
	mov dx, BASE + 3
	mov al, 0x03
	out dx, al
	mov al, 'C'
	call uart_send
	; the BIOS services
	mov ah, 0x00
	mov al, 0xE3
	xor dx, dx
	int 0x14
	mov ah, 0x01
	mov al, 'Q'
	xor dx, dx
	int 0x14
	mov [status + 1], ah
	mov ah, 0x02
	xor dx, dx
	int 0x14
	mov [status + 2], ax
	push cs
	pop es
	mov dx, name_rx
	mov si, received
	mov cx, 16
	call write_file
	mov dx, name_status
	mov si, status
	mov cx, 6
	call write_file
	dos_exit 0

uart_routines
%include "write_file.inc"
name_rx db "HOSTRX.BIN", 0
name_status db "HOSTST.BIN", 0
status times 6 db 0
received times 16 db 0
