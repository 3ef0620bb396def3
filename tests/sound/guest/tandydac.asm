; Plays a 1 kHz sine through the BIOS's Tandy DAC functions as Tandy software does: INT 1Ah
; AH=81h to find the DAC, AH=83h with DX = 179 (time constant CEh, 20000 Hz) for a 40000-byte
; buffer at 1F00:0000 that crosses the 64 KB boundary at 20000h, then AH=81h until the DAC is
; idle. An INT 15h hook counts the device post AX=91FBh that ends the transfer.
; TDAC.TXT receives, in hex: byte 40h:D4h at the start, AX and CF of the first AH=81h, CF of
; AH=81h right after the start (busy), the device posts seen, CF of AH=81h at the end, and CF
; of AH=81h while the silent buffer of AH=84h plays.
%include "guest.inc"
	org 0x100

BUFSEG equ 0x1F00
LENGTH equ 40000

start:
	mov di, text
	push ds
	mov ax, 0x40
	mov ds, ax
	mov al, [0xD4]
	pop ds
	call hex_byte
	mov ah, 0x81
	clc
	int 0x1A
	push ax
	setc al
	mov [first_cf], al
	pop ax
	push ax
	mov al, ah
	call hex_byte
	pop ax
	call hex_byte
	mov al, [first_cf]
	call hex_byte
	call hook
	call fill
	mov ax, BUFSEG
	mov es, ax
	xor bx, bx
	mov cx, LENGTH
	mov dx, 179
	mov ax, 0x8307         ; play, volume 7
	int 0x1A
	push ds
	pop es
	mov ah, 0x81
	clc
	int 0x1A
	setc al
	call hex_byte
	call wait_idle
	mov al, [posts]
	call hex_byte
	mov ah, 0x81
	clc
	int 0x1A
	setc al
	call hex_byte
	mov ah, 0x84            ; the silent buffer: not busy
	int 0x1A
	mov ah, 0x81
	clc
	int 0x1A
	setc al
	call hex_byte
	call unhook
	call end_line
	mov dx, name
	mov si, text
	mov cx, di
	sub cx, si
	call write_file
	dos_exit 0

; 40000 bytes of the 20-sample period.
fill:
	push di
	push es
	mov ax, BUFSEG
	mov es, ax
	xor di, di
	xor si, si
	mov cx, LENGTH
.next:
	mov al, [period + si]
	stosb
	inc si
	cmp si, 20
	jb .same
	xor si, si
.same:
	loop .next
	pop es
	pop di
	ret

; Waits for AH=81h to report idle, at most about 5 s of BIOS ticks.
wait_idle:
	push es
	mov ax, 0x40
	mov es, ax
	mov ebx, [es:0x6C]
	add ebx, 91
.poll:
	sti
	hlt
	mov ah, 0x81
	clc
	int 0x1A
	jnc .done
	cmp [es:0x6C], ebx
	jb .poll
.done:
	pop es
	ret

hook:
	push es
	mov ax, 0x3515
	int 0x21
	mov [old15], bx
	mov [old15 + 2], es
	mov ax, 0x2515
	mov dx, int15
	int 0x21
	pop es
	ret

unhook:
	push ds
	mov ax, 0x2515
	lds dx, [old15]
	int 0x21
	pop ds
	ret

int15:
	cmp ax, 0x91FB
	jne .chain
	inc byte [cs:posts]
.chain:
	jmp far [cs:old15]

%include "sblaster.inc"
%include "write_file.inc"

period: db 128, 159, 187, 209, 223, 228, 223, 209, 187, 159, 128, 97, 69, 47, 33, 28, 33, 47, 69, 97
name: db "TDAC.TXT", 0
old15: dd 0
posts: db 0
first_cf: db 0
text: times 64 db 0
