; The IPX driver against a fake tunnelling server (tests/comms/ipx_client_e2e.py). The client
; is already connected by IPXNET CONNECT. Results go to RESULT.BIN in the order the script
; reads them.
	org 0x100
	cpu 386

%include "guest.inc"
%include "ipx_macros.inc"

SOCK equ 0x6000
PEER_SOCK equ 0x6001

%macro out_al 0
	xchg di, [rptr]
	stosb
	xchg di, [rptr]
%endmacro
%macro out_ax 0
	xchg di, [rptr]
	stosw
	xchg di, [rptr]
%endmacro
; out_byte ADDR: appends the byte at ADDR.
%macro out_byte 1
	mov al, [%1]
	out_al
%endmacro
; out_mem ADDR, COUNT: appends COUNT bytes from ADDR.
%macro out_mem 2
	push si
	push cx
	lea si, [%1]
	mov cx, %2
	xchg di, [rptr]
	rep movsb
	xchg di, [rptr]
	pop cx
	pop si
%endmacro

; ecb_on_sock ECB, BUFFER, SIZE, ESR: an ECB on the own socket with one fragment.
%macro ecb_on_sock 4
	mov si, %1
	mov ax, %2
	mov cx, %3
	mov dx, SOCK
	mov bl, %4
	call set_ecb
%endmacro

start:
	mov word [rptr], results
	mov word [esr_count], 0
	; Detection through the multiplex interrupt, then the far-call entry.
	mov ax, 0x7a00
	int 0x2f
	mov [entry], di
	mov [entry + 2], es
	push cs
	pop es
	out_al
	mov ax, [entry + 2]
	out_ax
	mov ax, [entry]
	out_ax
	mov bx, 0x1a
	call far [entry]
	out_ax
	mov ax, cx
	out_ax
	ipx 0x10
	out_al
	mov si, netaddr
	ipx 0x09
	out_mem netaddr, 10

	; Dynamic sockets: 4002h, 4003h, and 4002h again after closing it.
	call open_dynamic
	call open_dynamic
	mov dx, 0x0240
	ipx 1
	call open_dynamic
	mov dx, 0x0240
	ipx 1
	mov dx, 0x0340
	ipx 1
	; Closing a socket that is not open leaves AL alone.
	mov al, 0x77
	mov dx, 0x9999
	ipx 1
	out_al

	; 150 sockets 1000h upward; 1000h again while not full gives FFh, the 151st FEh.
	mov cx, 150
	mov bp, 0x1000
.open:
	mov dx, bp
	xchg dl, dh
	push cx
	ipx 0
	pop cx
	mov [last_al], al
	cmp bp, 0x1000
	jne .not_first
	mov dx, 0x0010
	push cx
	ipx 0
	pop cx
	mov [again_al], al
.not_first:
	inc bp
	loop .open
	out_byte again_al
	out_byte last_al
	mov dx, 0x0010
	ipx 0
	out_al
	mov cx, 150
	mov bp, 0x1000
.close:
	mov dx, bp
	xchg dl, dh
	push cx
	ipx 1
	pop cx
	inc bp
	loop .close

	; Unhandled functions change no register.
	mov word [cur_fn], unhandled
.unhandled:
	mov si, [cur_fn]
	mov bx, [si]
	cmp bx, 0xffff
	je .unhandled_done
	mov ax, 0x1111
	mov cx, 0x2222
	mov dx, 0x3333
	mov si, 0x4444
	mov di, 0x5555
	int 0x7a
	push bx
	mov bl, 0
	cmp ax, 0x1111
	jne .store
	cmp cx, 0x2222
	jne .store
	cmp dx, 0x3333
	jne .store
	cmp si, 0x4444
	jne .store
	cmp di, 0x5555
	jne .store
	mov bl, 1
.store:
	mov al, bl
	pop bx
	mov si, [cur_fn]
	cmp bx, [si]
	je .bx_kept
	mov al, 0
.bx_kept:
	out_al
	add word [cur_fn], 2
	jmp .unhandled
.unhandled_done:

	; A listen on a closed socket.
	mov dx, (SOCK >> 8) | ((SOCK & 0xff) << 8)
	ipx 0
	mov si, ecb_a
	mov ax, rbuf1
	mov cx, 100
	mov dx, 0x7777
	mov bl, 1
	call set_ecb
	ipx 4
	out_al
	out_byte ecb_a + 8
	out_byte ecb_a + 9

	; Get local target: the node of the 12-byte target, CX = 1.
	mov si, target
	mov di, node_out
	ipx 2
	push ax
	out_mem node_out, 6
	mov ax, cx
	out_ax
	pop ax
	out_al

	; A first fragment of 20 bytes, and no fragment: FDh, nothing written after it.
	mov di, small
	mov cx, 40
	mov al, 0xaa
	rep stosb
	ecb_on_sock ecb_s, small, 20, 0
	ipx 3
	out_al
	out_byte ecb_s + 8
	out_byte ecb_s + 9
	mov si, small
	mov cx, 40
	mov bl, 1
.intact:
	cmp byte [si], 0xaa
	je .same
	mov bl, 0
.same:
	inc si
	loop .intact
	mov al, bl
	out_al
	ecb_on_sock ecb_s, small, 40, 0
	mov word [ecb_s + 34], 0
	ipx 3
	out_byte ecb_s + 9

	; 1425 bytes are refused, 1424 are sent (two fragments).
	mov cx, 1395
	call big_ecb
	ipx 3
	out_al
	out_byte ecb_s + 9
	mov cx, 1394
	call big_ecb
	ipx 3
	out_al
	out_byte ecb_s + 9
	out_mem bigbuf + 18, 10

	; To the own network and node: delivered locally, not transmitted.
	ecb_on_sock ecb_a, rbuf1, 100, 1
	ipx 4
	mov si, netaddr
	mov di, txbuf + 6
	mov cx, 10
	rep movsb
	ecb_on_sock ecb_s, txbuf, 40, 0
	ipx 3
	out_byte ecb_a + 9
	out_byte ecb_a + 8
	out_mem ecb_a + 28, 6
	out_byte ecb_s + 9

	; Broadcast: transmitted and delivered locally.
	ecb_on_sock ecb_b, rbuf2, 100, 1
	ipx 4
	mov di, txbuf + 6
	mov cx, 10
	mov al, 0xff
	rep stosb
	ecb_on_sock ecb_s, txbuf, 40, 0
	mov di, ecb_s + 28
	mov cx, 6
	mov al, 0xff
	rep stosb
	ipx 3
	out_byte ecb_b + 9
	out_byte ecb_s + 9
	mov cx, 3
	call wait_ticks

	; Four completions with ESRs while interrupts are off: one IRQ 11 serves them in order.
	mov ax, [esr_count]
	out_ax
	cli
	mov si, netaddr
	mov di, txbuf + 6
	mov cx, 10
	rep movsb
	ecb_on_sock ecb_c1, rbuf1, 100, 1
	ipx 4
	ecb_on_sock ecb_c2, rbuf2, 100, 1
	ipx 4
	ecb_on_sock ecb_s, txbuf, 40, 1
	ipx 3
	ecb_on_sock ecb_t, txbuf, 40, 1
	ipx 3
	mov ax, [esr_count]
	mov [before_batch], ax
	mov cx, 3
	call wait_ticks
	mov bx, [before_batch]
	shl bx, 1
	out_mem esr_log + bx, 8
	mov ax, ecb_c1
	out_ax
	mov ax, ecb_s
	out_ax
	mov ax, ecb_c2
	out_ax
	mov ax, ecb_t
	out_ax
	mov ax, [esr_count]
	out_ax
	mov al, 0x0b
	out 0x20, al
	in al, 0x20
	out_al
	mov al, 0x0b
	out 0xa0, al
	in al, 0xa0
	out_al
	mov al, 0x0a
	out 0x20, al
	out 0xa0, al

	; From the server: two listeners, hostile datagrams around one good one.
	ecb_on_sock ecb_a, rbuf1, 1424, 1
	ipx 4
	ecb_on_sock ecb_b, rbuf2, 1424, 0
	ipx 4
	mov ax, [esr_count]
	mov [before_batch], ax
	mov ax, "R1"
	call send_ready
	mov si, ecb_a
	mov cx, 100
	call wait_done
	mov cx, 20
	call wait_ticks
	out_byte ecb_a + 9
	out_byte ecb_a + 8
	out_mem ecb_a + 28, 6
	out_mem rbuf1 + 30, 6
	out_byte ecb_b + 8
	mov ax, [esr_count]
	sub ax, [before_batch]
	out_ax

	; Cancel: found once, then not.
	mov si, ecb_b
	ipx 6
	out_al
	mov si, ecb_b
	ipx 6
	out_al

	; Too long for the fragments (FDh), then an exact fit over two fragments (00h).
	ecb_on_sock ecb_a, rbuf1, 40, 0
	ipx 4
	ecb_on_sock ecb_b, rbuf2, 30, 0
	mov word [ecb_b + 34], 2
	mov word [ecb_b + 42], rbuf2 + 100
	mov [ecb_b + 44], cs
	mov word [ecb_b + 46], 10
	ipx 4
	mov ax, "R2"
	call send_ready
	mov si, ecb_b
	mov cx, 100
	call wait_done
	out_byte ecb_a + 9
	out_byte ecb_b + 9
	out_mem ecb_b + 28, 6
	out_mem rbuf2 + 100, 4

	; Random datagrams, then one good one.
	ecb_on_sock ecb_a, rbuf1, 1424, 0
	ipx 4
	mov ax, "R3"
	call send_ready
	mov si, ecb_a
	mov cx, 400
	call wait_done
	out_byte ecb_a + 9
	out_mem rbuf1 + 30, 4

	mov cx, [rptr]
	sub cx, results
	mov dx, results
	jmp write_result

; open_dynamic: opens socket 0 and appends AL and DX.
open_dynamic:
	xor dx, dx
	ipx 0
	out_al
	mov ax, dx
	out_ax
	ret

; big_ecb: ECB for a packet of 30 + CX bytes in two fragments of bigbuf.
big_ecb:
	push cx
	ecb_on_sock ecb_s, bigbuf, 30, 0
	pop cx
	mov word [ecb_s + 34], 2
	mov word [ecb_s + 42], bigbuf + 30
	mov [ecb_s + 44], cs
	mov [ecb_s + 46], cx
	ret

; send_ready: sends a 34-byte packet with the payload "RD" and AX to the peer socket.
send_ready:
	mov [readybuf + 32], ax
	ecb_on_sock ecb_t, readybuf, 34, 0
	ipx 3
	ret

%include "ipx_routines.inc"
%include "result_file.inc"

unhandled: dw 0x0005, 0x0007, 0x000c, 0x0011, 0x001b, 0x1234, 0x0005, 0xffff
target: db 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x40, 0x00
; The peer's packets: directed to node 7F 00 00 09 00 09 on the peer socket.
bigbuf: dw 0xffff, 0
	db 0, 4
	db 0, 0, 0, 0, 127, 0, 0, 9, 0, 9
	db PEER_SOCK >> 8, PEER_SOCK & 0xff
	times 12 db 0
	db "BIG"
	times 1425 - 33 db 0x5a
readybuf: dw 0xffff, 0
	db 0, 4
	db 0, 0, 0, 0, 127, 0, 0, 9, 0, 9
	db PEER_SOCK >> 8, PEER_SOCK & 0xff
	times 12 db 0
	db "RD", 0, 0
; The own packets (destination filled in at run time) on the own socket.
txbuf: dw 0xffff, 0
	db 0, 4
	times 10 db 0
	db SOCK >> 8, SOCK & 0xff
	times 12 db 0
	db "LOCALDATA!"

section .bss
rptr: resw 1
cur_fn: resw 1
entry: resd 1
netaddr: resb 10
node_out: resb 6
last_al: resb 1
again_al: resb 1
esr_count: resw 1
esr_log: resw 16
before_batch: resw 1
small: resb 40
ecb_a: resb 48
ecb_b: resb 48
ecb_c1: resb 48
ecb_c2: resb 48
ecb_s: resb 48
ecb_t: resb 48
rbuf1: resb 1424
rbuf2: resb 1424
results: resb 512
