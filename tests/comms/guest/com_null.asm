; COM1 on a null-modem link at 9600 8N1, against a peer script. With "T" as the first word
; of the command tail (a transparent link): DTR and RTS on, sends 41h FFh 42h, receives 3
; bytes into NULLT.BIN. Otherwise: DTR and RTS on, sends 41h FFh 42h, then waits for CTS
; (the MSR that shows it), for DSR (its MSR) and for a break (the LSR), receives 3 bytes;
; NULLST.BIN holds the two MSRs, the LSR and the 3 bytes. Waits give up after about 10 s.
%include "guest.inc"
%include "tail_name.inc"
%include "uart.inc"
	org 0x100
BASE equ UART_BASE
start:
	tail_first_word
	mov al, [si]
	mov [mode], al
	mov ax, 0x40
	mov es, ax
	uart_line 12, 0x03
	mov dx, BASE + 4
	mov al, 0x03
	out dx, al
	mov al, 0x41
	call uart_send
	mov al, 0xFF
	call uart_send
	mov al, 0x42
	call uart_send
	mov di, record
	cmp byte [mode], 'T'
	je .data
	mov bx, 0x0610 ; MSR (6) bit 4: CTS
	call wait_bit
	mov bx, 0x0620 ; DSR
	call wait_bit
	mov bx, 0x0510 ; LSR (5) bit 4: break
	call wait_bit
.data:
	mov cx, 3
.receive:
	call uart_receive
	mov [di], al
	inc di
	loop .receive
	mov dx, name_status
	cmp byte [mode], 'T'
	jne .write
	mov dx, name_transparent
.write:
	mov si, record
	mov cx, di
	sub cx, record
	call write_file
	dos_exit 0

; Waits until register BH (offset) has a bit of BL set; stores the value read at DI.
wait_bit:
	push si
	mov si, [es:0x6C]
	xor dx, dx
	mov dl, bh
	add dx, BASE
.wait:
	in al, dx
	test al, bl
	jnz .done
	mov cx, [es:0x6C]
	sub cx, si
	cmp cx, 182
	jb .wait
.done:
	mov [di], al
	inc di
	pop si
	ret

uart_routines
%include "write_file.inc"
name_status db "NULLST.BIN", 0
name_transparent db "NULLT.BIN", 0
mode db 0
record times 8 db 0
