; Callback behaviour seen by a guest. Results at 0000:0500h:
;   +0 5Ah when INT 05h returned through the default stub
;   +1 flags low byte after INT 60h (a test handler sets CF in the interrupt frame)
;   +2.. for each of three bad traps: the offset INT 06h saw as return IP (word), in order
;   +8 number of INT 06h entries   +9 marker 5Ah at the end
;   +10h.. the offsets of the three traps (words), for comparison
	bits 16
	org ORG
start:
	xor ax, ax
	mov es, ax
	mov word [es:0x06*4], ud_handler
	mov [es:0x06*4+2], cs
	mov byte [es:0x508], 0
	int 0x05
	mov byte [es:0x500], 0x5A
	clc
	int 0x60
	pushf
	pop ax
	mov [es:0x501], al
	mov word [es:0x510], trap_free
	mov word [es:0x512], trap_ffff
	mov word [es:0x514], trap_portio
	mov di, 0x502
trap_free:
	db 0xFE, 0x38, 0x50, 0x00        ; a free number
trap_ffff:
	db 0xFE, 0x38, 0xFF, 0xFF        ; beyond the table
trap_portio:
	db 0xFE, 0x38, 0x04, 0x00        ; the port-I/O slot (no handler)
	mov byte [es:0x509], 0x5A
	mov al, 'o'              ; the debug port: the harness collects what is written there
	out 0xE9, al
	mov al, 'k'
	out 0xE9, al
	retf

; #UD: record the faulting IP and step over the four trap bytes.
ud_handler:
	push bp
	mov bp, sp
	mov ax, [bp+2]
	mov [es:di], ax
	add di, 2
	add word [bp+2], 4
	inc byte [es:0x508]
	pop bp
	iret
