; A scripted terminal on COM1 (9600 8N1) for the modem tests. It runs MODEM.TXT, one command
; per line, while it collects every received byte:
;   S<text>  send the text ('~' sends CR)       X<hh>  send the byte hh (hex)
;   M<h>     write MCR = h (hex digit)          W<n>   wait n BIOS ticks (decimal)
;   U<text>  wait until the received bytes end with the text (at most about 20 s)
;   T        note the BIOS tick count (up to 16 notes)
; Then MODEMRX.BIN holds the received bytes and MODEMT.BIN the notes (words).
%include "guest.inc"
%include "uart.inc"
	org 0x100
start:
	mov ax, 0x3D00
	mov dx, name_script
	int 0x21
	jc .fail
	mov bx, ax
	mov ah, 0x3F
	mov cx, 4000
	mov dx, script
	int 0x21
	jc .fail
	mov si, script
	add ax, si
	mov [script_end], ax
	mov ah, 0x3E
	int 0x21
	mov ax, 0x40
	mov es, ax
	uart_line 12, 0x03
	mov si, script
.next:
	cmp si, [script_end]
	jae .done
	lodsb
	cmp al, 'S'
	je .send_text
	cmp al, 'X'
	je .send_hex
	cmp al, 'M'
	je .mcr
	cmp al, 'W'
	je .wait
	cmp al, 'U'
	je .until
	cmp al, 'T'
	je .note
	call skip_line
	jmp .next
.send_text:
	call line_end
.send_char:
	cmp si, di
	jae .line_done
	lodsb
	cmp al, '~'
	jne .plain
	mov al, 13
.plain:
	call send_pumping
	jmp .send_char
.send_hex:
	call hex_digit
	mov ah, al
	shl ah, 4
	call hex_digit
	or al, ah
	call send_pumping
	call skip_line
	jmp .next
.mcr:
	call hex_digit
	mov dx, UART_BASE + 4
	out dx, al
	call skip_line
	jmp .next
.wait:
	call decimal
	mov bx, [es:0x6C]
.wait_loop:
	call pump
	mov ax, [es:0x6C]
	sub ax, bx
	cmp ax, cx
	jb .wait_loop
	call skip_line
	jmp .next
.until:
	call line_end
	mov [want], si
	mov cx, di
	sub cx, si
	mov [want_length], cx
	mov bx, [es:0x6C]
.until_loop:
	call pump
	call ends_with_want
	jnc .line_done
	mov ax, [es:0x6C]
	sub ax, bx
	cmp ax, 364
	jb .until_loop
	jmp .line_done
.note:
	mov bx, [notes_used]
	cmp bx, 32
	jae .note_done
	mov ax, [es:0x6C]
	mov [notes + bx], ax
	add word [notes_used], 2
.note_done:
	call skip_line
	jmp .next
.line_done:
	call skip_line
	jmp .next
.done:
	mov dx, name_rx
	mov si, received
	mov cx, [received_used]
	call write_file
	mov dx, name_notes
	mov si, notes
	mov cx, [notes_used]
	call write_file
	dos_exit 0
.fail:
	dos_exit 1

; DI = the end of the line at SI (its LF or CR, or the script's end).
line_end:
	mov di, si
.scan:
	cmp di, [script_end]
	jae .end
	cmp byte [di], 10
	je .end
	cmp byte [di], 13
	je .end
	inc di
	jmp .scan
.end:
	ret

; SI past the LF ending this line.
skip_line:
	cmp si, [script_end]
	jae .end
	lodsb
	cmp al, 10
	jne skip_line
.end:
	ret

; AL = the hex digit at SI (advanced).
hex_digit:
	lodsb
	sub al, '0'
	cmp al, 9
	jbe .end
	sub al, 'A' - '0' - 10
.end:
	ret

; CX = the decimal number at SI (advanced).
decimal:
	xor cx, cx
.digit:
	mov al, [si]
	sub al, '0'
	cmp al, 9
	ja .end
	inc si
	xor ah, ah
	imul cx, cx, 10
	add cx, ax
	jmp .digit
.end:
	ret

; Sends AL when THR is empty, collecting received bytes meanwhile.
send_pumping:
	push ax
	mov dx, UART_BASE + 5
.wait:
	call pump
	in al, dx
	test al, 0x20
	jz .wait
	pop ax
	mov dx, UART_BASE
	out dx, al
	ret

; Takes a received byte, if there is one, into the buffer.
pump:
	push ax
	push bx
	push dx
	mov dx, UART_BASE + 5
	in al, dx
	test al, 1
	jz .end
	mov dx, UART_BASE
	in al, dx
	mov bx, [received_used]
	cmp bx, 8000
	jae .end
	mov [received + bx], al
	inc word [received_used]
.end:
	pop dx
	pop bx
	pop ax
	ret

; CF clear when the received bytes end with the wanted text.
ends_with_want:
	push cx
	push si
	push di
	mov cx, [want_length]
	mov di, [received_used]
	cmp di, cx
	jb .no
	sub di, cx
	add di, received
	mov si, [want]
.compare:
	jcxz .yes
	mov al, [si]
	cmp al, '~'
	jne .literal
	mov al, 13
.literal:
	cmp al, [di]
	jne .no
	inc si
	inc di
	dec cx
	jmp .compare
.yes:
	clc
	jmp .end
.no:
	stc
.end:
	pop di
	pop si
	pop cx
	ret

%include "write_file.inc"
name_script db "MODEM.TXT", 0
name_rx db "MODEMRX.BIN", 0
name_notes db "MODEMT.BIN", 0
script_end dw 0
want dw 0
want_length dw 0
received_used dw 0
notes_used dw 0
notes times 16 dw 0
script times 4000 db 0
received times 8000 db 0
