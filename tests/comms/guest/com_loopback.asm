; COM1 in loopback (MCR bit 4) with the received-data interrupt on IRQ 4: sends the bytes
; 00h-FFh, each as soon as THR is empty, and the IRQ 4 handler stores every IIR it sees and
; every byte it reads. Writes LOOPRX.BIN (the bytes), LOOPIIR.BIN (the IIR values) and
; LOOPCNT.BIN (the interrupt count as a word, then the IIR and LSR after the run).
%include "guest.inc"
%include "uart.inc"
	org 0x100
BASE equ UART_BASE
start:
	; IRQ 4 is INT 0Ch
	mov ax, 0x350C
	int 0x21
	mov [old_vector], bx
	mov [old_vector + 2], es
	mov ax, 0x250C
	mov dx, irq4
	int 0x21
	cli
	in al, 0x21
	and al, 0xEF
	out 0x21, al
	; 9600 8N1, loopback with OUT2, received-data interrupt only
	uart_line 12, 0x03
	mov dx, BASE + 4
	mov al, 0x18
	out dx, al
	mov dx, BASE + 1
	mov al, 0x01
	out dx, al
	sti
	xor cx, cx ; next byte to send (CH = 1 once all are out)
.send:
	mov dx, BASE + 5
.wait_thre:
	in al, dx
	test al, 0x20
	jz .wait_thre
	mov dx, BASE
	mov al, cl
	out dx, al
	inc cx
	cmp cx, 256
	jb .send
	; wait for the last bytes (at most about two seconds of BIOS ticks)
	mov ax, 0x40
	mov es, ax
	mov bx, [es:0x6C]
.wait_all:
	cmp word [count], 256
	jae .done
	mov ax, [es:0x6C]
	sub ax, bx
	cmp ax, 40
	jb .wait_all
.done:
	cli
	mov dx, BASE + 1
	xor al, al
	out dx, al
	in al, 0x21
	or al, 0x10
	out 0x21, al
	sti
	mov dx, BASE + 2
	in al, dx
	mov [after], al
	mov dx, BASE + 5
	in al, dx
	mov [after + 1], al
	push ds
	lds dx, [old_vector]
	mov ax, 0x250C
	int 0x21
	pop ds
	mov dx, name_rx
	mov si, received
	mov cx, 256
	call write_file
	mov dx, name_iir
	mov si, iirs
	mov cx, 256
	call write_file
	mov dx, name_count
	mov si, count
	mov cx, 4
	call write_file
	dos_exit 0

irq4:
	push ax
	push bx
	push dx
	mov dx, BASE + 2
	in al, dx
	mov bx, [cs:count]
	cmp bx, 256
	jae .skip
	mov [cs:iirs + bx], al
	mov dx, BASE
	in al, dx
	mov [cs:received + bx], al
.skip:
	inc word [cs:count]
	mov al, 0x20
	out 0x20, al
	pop dx
	pop bx
	pop ax
	iret

%include "write_file.inc"
name_rx db "LOOPRX.BIN", 0
name_iir db "LOOPIIR.BIN", 0
name_count db "LOOPCNT.BIN", 0
old_vector dd 0
count dw 0
after db 0, 0
received times 256 db 0
iirs times 256 db 0
