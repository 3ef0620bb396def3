; One end of a file transfer over COM1 at 115200 8N1. "R": the receiver sends 'G' about
; twice a second until data comes, then stores 65536 bytes into RECV.BIN (giving up after
; about 20 s without a byte). "S": the sender waits for a 'G', then sends SEND.BIN (65536
; bytes) as fast as THR empties.
%include "guest.inc"
%include "tail_name.inc"
%include "uart.inc"
	org 0x100
CHUNK equ 4096
start:
	tail_first_word
	mov al, [si]
	mov [mode], al
	mov ax, 0x40
	mov es, ax
	uart_line 1, 0x03
	mov dx, UART_BASE + 4
	mov al, 0x03
	out dx, al
	cmp byte [mode], 'S'
	je sender

receiver:
	mov ah, 0x3C
	xor cx, cx
	mov dx, name_recv
	int 0x21
	jc fail
	mov [handle], ax
.call:
	mov al, 'G'
	call uart_send
	mov bx, [es:0x6C]
	mov dx, UART_BASE + 5
.first:
	in al, dx
	test al, 1
	jnz .take
	mov ax, [es:0x6C]
	sub ax, bx
	cmp ax, 9
	jb .first
	inc word [calls]
	cmp word [calls], 60
	jb .call
	jmp .close
.take:
	mov di, buffer
.byte:
	call uart_receive
	jc .flush_last
	mov [di], al
	inc di
	cmp di, buffer + CHUNK
	jb .byte
	call flush
	dec word [chunks]
	jnz .take
	jmp .close
.flush_last:
	call flush
.close:
	mov ah, 0x3E
	mov bx, [handle]
	int 0x21
	dos_exit 0

; Writes buffer .. DI to the file.
flush:
	mov cx, di
	sub cx, buffer
	jcxz .end
	mov ah, 0x40
	mov bx, [handle]
	mov dx, buffer
	int 0x21
.end:
	ret

sender:
	mov ax, 0x3D00
	mov dx, name_send
	int 0x21
	jc fail
	mov [handle], ax
.wait_go:
	call uart_receive
	jc .done
	cmp al, 'G'
	jne .wait_go
.chunk:
	mov ah, 0x3F
	mov bx, [handle]
	mov cx, CHUNK
	mov dx, buffer
	int 0x21
	jc .done
	or ax, ax
	jz .done
	mov cx, ax
	mov si, buffer
.send:
	lodsb
	call uart_send
	loop .send
	jmp .chunk
.done:
	; let the last bytes leave the line and the link's buffer
	mov bx, [es:0x6C]
.linger:
	mov ax, [es:0x6C]
	sub ax, bx
	cmp ax, 18
	jb .linger
	mov ah, 0x3E
	mov bx, [handle]
	int 0x21
	dos_exit 0
fail:
	dos_exit 1

uart_routines
name_recv db "RECV.BIN", 0
name_send db "SEND.BIN", 0
mode db 0
handle dw 0
calls dw 0
chunks dw 65536 / CHUNK
buffer times CHUNK db 0
