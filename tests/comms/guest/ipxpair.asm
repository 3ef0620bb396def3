; Two instances exchange 200 packets through the tunnel (tests/comms/ipx_pair_e2e.py).
; "IPXPAIR B" sends sequence numbers 0-199, the even ones as broadcasts and the odd ones to
; the node of A, and waits for each echo; "IPXPAIR A" echoes every packet to its sender until
; "END" arrives. Both write one count per sequence number to RESULT.BIN.
	org 0x100
	cpu 386

%include "guest.inc"
%include "ipx_macros.inc"

SOCK equ 0x6000
COUNT equ 200
RINGS equ 4
PKT equ 36

start:
	mov word [esr_count], 0
	mov di, counts
	mov cx, COUNT
	xor al, al
	rep stosb
	mov dx, (SOCK >> 8) | ((SOCK & 0xff) << 8)
	ipx 0
	xor bp, bp
.post:
	call post_ring
	inc bp
	cmp bp, RINGS
	jb .post
	mov al, [0x82]
	or al, 0x20
	cmp al, 'b'
	je initiator

echoer:
	mov cx, 1100
.next:
	call next_packet
	jc finish
	cmp word [di + 30], "EN"
	je finish
	cmp word [di + 30], "SE"
	jne .again
	mov bx, [di + 33]
	cmp bx, COUNT
	jae .again
	inc byte [counts + bx]
	; Echo to the sender (the immediate address) with the same sequence number.
	push si
	add si, 28
	mov [seq], bx
	mov word [txbuf + 30], "EC"
	mov byte [txbuf + 32], "H"
	call send_to
	pop si
.again:
	call repost
	mov cx, 180
	jmp .next

initiator:
	mov word [seq], 0
.send:
	mov si, a_node
	test byte [seq], 1
	jnz .directed
	mov si, broadcast
.directed:
	mov word [txbuf + 30], "SE"
	mov byte [txbuf + 32], "Q"
	call send_to
.wait:
	mov cx, 36
	call next_packet
	jc .advance
	cmp word [di + 30], "EC"
	jne .own
	mov bx, [di + 33]
	cmp bx, COUNT
	jae .own
	inc byte [counts + bx]
	; The first echo names A's node.
	push si
	push di
	add si, 28
	mov di, a_node
	mov cx, 6
	rep movsb
	pop di
	pop si
	call repost
	cmp bx, [seq]
	jne .wait
	jmp .advance
.own:
	call repost
	jmp .wait
.advance:
	inc word [seq]
	cmp word [seq], COUNT
	jb .send
	mov word [txbuf + 30], "EN"
	mov byte [txbuf + 32], "D"
	mov si, a_node
	call send_to
	mov cx, 5
	call wait_ticks

finish:
	mov dx, counts
	mov cx, COUNT
	jmp write_result

; post_ring: posts listener BP of the ring.
post_ring:
	mov ax, bp
	mov bl, 48
	mul bl
	add ax, ring
	mov si, ax
	mov ax, bp
	mov bl, 64
	mul bl
	add ax, rxbufs
	mov cx, 64
	mov dx, SOCK
	mov bl, 0
	call set_ecb
	ipx 4
	ret

; repost: posts the listener at SI again.
repost:
	push bx
	ipx 4
	pop bx
	ret

; next_packet: waits at most CX timer ticks for a completed listener: SI = its ECB and DI =
; its packet, CF clear; CF set after the time-out.
next_packet:
	push ax
	push es
	push bx
	mov ax, 0x40
	mov es, ax
	sti
.tick:
	mov bx, [es:0x6c]
.look:
	mov si, ring
	mov di, rxbufs
.scan:
	cmp byte [si + 8], 0
	je .found
	add si, 48
	add di, 64
	cmp si, ring + RINGS * 48
	jb .scan
	hlt
	cmp bx, [es:0x6c]
	je .look
	loop .tick
	stc
	jmp .out
.found:
	clc
.out:
	pop bx
	pop es
	pop ax
	ret

; send_to: sends txbuf (its 3-byte tag at 30 already set, [seq] after it) to the node at SI;
; a node of six FFh bytes is a broadcast.
send_to:
	mov di, txbuf + 10
	mov cx, 6
	push si
	rep movsb
	mov ax, [seq]
	mov [txbuf + 33], ax
	mov si, ecb_tx
	mov ax, txbuf
	mov cx, PKT
	mov dx, SOCK
	mov bl, 0
	call set_ecb
	pop si
	mov di, ecb_tx + 28
	mov cx, 6
	rep movsb
	mov si, ecb_tx
	ipx 3
	ret

%include "ipx_routines.inc"
%include "result_file.inc"

broadcast: times 6 db 0xff
a_node: times 6 db 0
txbuf: dw 0xffff, 0
	db 0, 4
	times 10 db 0
	db SOCK >> 8, SOCK & 0xff
	times 12 db 0
	db "SEQ", 0, 0, 0

section .bss
esr_count: resw 1
esr_log: resw 16
seq: resw 1
counts: resb COUNT
ring: resb RINGS * 48
rxbufs: resb RINGS * 64
ecb_tx: resb 48
