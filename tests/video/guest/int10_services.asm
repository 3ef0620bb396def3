; Video BIOS services called the way programs call them. Entry point 3 x n runs case n
; and returns with RETF; results go to the result block at 0000:0500h (ES = 0 there),
; everything else is read by the test from video memory, the ports and the data area.
	org 0
	jmp near case_nothing       ; 0
	jmp near case_mode13        ; 1
	jmp near case_mode12        ; 2
	jmp near case_keep93        ; 3
	jmp near case_screenful     ; 4
	jmp near case_tab           ; 5
	jmp near case_write100      ; 6
	jmp near case_string        ; 7
	jmp near case_scroll        ; 8
	jmp near case_cursor        ; 9
	jmp near case_pixels        ; 10
	jmp near case_read13        ; 11
	jmp near case_dac           ; 12
	jmp near case_cga_colour    ; 13
	jmp near case_edges         ; 14
	jmp near case_mode7         ; 15
	jmp near case_fonts         ; 16
	jmp near case_ega           ; 17
	jmp near case_scroll12      ; 18

%macro result_byte 2 ; offset, register
	mov [es:0x500 + %1], %2
%endmacro

prologue:
	ret

case_nothing:
	retf

case_mode13:
	mov ax, 0x0013
	int 0x10
	retf

case_mode12:
	mov ax, 0x0012
	int 0x10
	retf

; Mode 13h without clearing over a screen that holds bytes; AH 0Fh afterwards.
case_keep93:
	mov ax, 0x0013
	int 0x10
	mov ax, 0xA000
	mov es, ax
	mov byte [es:100], 0x5A
	mov ax, 0x0093
	int 0x10
	mov ah, 0x0F
	int 0x10
	xor bx, bx
	mov es, bx
	result_byte 0, al
	result_byte 1, ah
	retf

; 30 numbered lines through the teletype: the first five scroll off the top.
case_screenful:
	push cs
	pop ds
	xor cx, cx
.line:
	mov al, 'L'
	call tty
	mov al, cl
	add al, 'A'
	call tty
	mov al, 13
	call tty
	mov al, 10
	call tty
	inc cx
	cmp cx, 30
	jb .line
	retf

tty:
	mov ah, 0x0E
	mov bl, 0x1F
	int 0x10
	ret

; "abc", a tab, then "x".
case_tab:
	mov al, 'a'
	call tty
	mov al, 'b'
	call tty
	mov al, 'c'
	call tty
	mov al, 9
	call tty
	mov al, 'x'
	call tty
	retf

; AH 09h with CX 100 from row 2, column 70.
case_write100:
	mov ah, 0x02
	xor bh, bh
	mov dx, 0x0246
	int 0x10
	mov ax, 0x0923
	mov bx, 0x004E
	mov cx, 100
	int 0x10
	retf

; AH 13h: "Hi!" at row 3 column 5 with AL 00h (cursor kept at 1,1), then with AL 01h at
; row 4 column 5 (cursor moved), then with AL 02h (character-attribute pairs) at row 5.
case_string:
	mov ah, 0x02
	xor bh, bh
	mov dx, 0x0101
	int 0x10
	push cs
	pop es
	mov bp, hi_text
	mov ax, 0x1300
	mov bx, 0x0017
	mov cx, 3
	mov dx, 0x0305
	int 0x10
	mov ah, 0x03
	xor bh, bh
	int 0x10
	xor ax, ax
	mov es, ax
	mov [es:0x500], dx
	push cs
	pop es
	mov ax, 0x1301
	mov bx, 0x0017
	mov cx, 3
	mov dx, 0x0405
	int 0x10
	mov ah, 0x03
	xor bh, bh
	int 0x10
	xor ax, ax
	mov es, ax
	mov [es:0x502], dx
	push cs
	pop es
	mov bp, pairs
	mov ax, 0x1302
	xor bh, bh
	mov cx, 2
	mov dx, 0x0500
	int 0x10
	retf
hi_text: db 'Hi!'
pairs: db 'P', 0x4E, 'Q', 0x2A

; Each row r of the screen holds 80 times the letter 'A' + r in attribute 07h; then
; selector in [cs:scroll_kind]: 0: AH 06h AL 1 on rows 2-6, columns 10-20, BH 1Eh;
; 1: AH 07h AL 1 on the same window; 2: AH 06h AL 0 over the whole screen, BH 2Fh;
; 3: AH 06h AL 30 on the 5-row window.
case_scroll:
	mov ax, 0xB800
	mov es, ax
	xor di, di
	mov al, 'A'
	mov ah, 0x07
	mov dx, 25
.row:
	mov cx, 80
	rep stosw
	inc al
	dec dx
	jnz .row
	mov al, [cs:scroll_kind]
	cmp al, 0
	je .up
	cmp al, 1
	je .down
	cmp al, 2
	je .clear
	mov ax, 0x061E
	jmp .window
.up:
	mov ax, 0x0601
	jmp .window
.down:
	mov ax, 0x0701
.window:
	mov bh, 0x1E
	mov cx, 0x020A
	mov dx, 0x0614
	int 0x10
	retf
.clear:
	mov ax, 0x0600
	mov bh, 0x2F
	xor cx, cx
	mov dx, 0x184F
	int 0x10
	retf
	times 0x3F0 - ($ - $$) db 0
scroll_kind: db 0                ; at offset 3F0h, set by the test

; Cursor shapes 0607h and 2000h (CRTC 0Ah/0Bh read back into the result block), then
; page 1 active and the cursor of page 1 at row 5 column 10.
case_cursor:
	mov ah, 0x01
	mov cx, 0x0607
	int 0x10
	call read_shape
	result_byte 0, ah
	result_byte 1, al
	mov ah, 0x01
	mov cx, 0x2000
	int 0x10
	call read_shape
	result_byte 2, ah
	result_byte 3, al
	mov ax, 0x0501
	int 0x10
	mov ah, 0x02
	mov bh, 1
	mov dx, 0x050A
	int 0x10
	mov dx, 0x3D4
	mov al, 0x0E
	out dx, al
	inc dx
	in al, dx
	result_byte 4, al
	dec dx
	mov al, 0x0F
	out dx, al
	inc dx
	in al, dx
	result_byte 5, al
	retf

read_shape:
	xor bx, bx
	mov es, bx
	mov dx, 0x3D4
	mov al, 0x0A
	out dx, al
	inc dx
	in al, dx
	mov ah, al
	dec dx
	mov al, 0x0B
	out dx, al
	inc dx
	in al, dx
	ret

; For each mode of the list: set it, write colour (x + y) AND mask at 16 points and read
; them back; result byte i = number of mismatches in mode i. Then mode 4: AL 81h twice
; at (5, 5) over colour 2 (result 7 = the pixel after), mode 13h: AL 8Fh (result 8).
case_pixels:
	xor si, si
.mode:
	mov al, [cs:pixel_modes + si]
	xor ah, ah
	int 0x10
	xor di, di                  ; mismatches
	xor cx, cx
.point:
	mov dx, cx
	shr dx, 1
	add dx, 3
	mov al, cl
	add al, dl
	and al, [cs:pixel_masks + si]
	mov bp, ax
	mov ah, 0x0C
	xor bh, bh
	int 0x10
	mov ah, 0x0D
	xor bh, bh
	mov al, 0xEE
	int 0x10
	mov bx, bp
	cmp al, bl
	je .same
	inc di
.same:
	add cx, 7
	cmp cx, 7 * 16
	jb .point
	xor bx, bx
	mov es, bx
	mov bx, di
	mov [es:0x500 + si], bl
	inc si
	cmp si, 7
	jb .mode
	mov ax, 0x0004
	int 0x10
	mov ax, 0x0C02
	xor bh, bh
	mov cx, 5
	mov dx, 5
	int 0x10
	mov ax, 0x0C81
	int 0x10
	mov ax, 0x0C81
	int 0x10
	mov ah, 0x0D
	int 0x10
	xor bx, bx
	mov es, bx
	result_byte 7, al
	mov ax, 0x0013
	int 0x10
	mov ax, 0x0C8F
	xor bh, bh
	mov cx, 1
	mov dx, 1
	int 0x10
	mov ah, 0x0D
	int 0x10
	result_byte 8, al
	retf
pixel_modes: db 0x04, 0x06, 0x0D, 0x0E, 0x10, 0x12, 0x13
pixel_masks: db 0x03, 0x01, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF

; Mode 13h, 'K' by the teletype in colour 0Fh, cursor back to 0,0, AH 08h: AX to 500h.
case_read13:
	mov ax, 0x0013
	int 0x10
	mov ax, 0x0E4B
	mov bx, 0x000F
	int 0x10
	mov ah, 0x02
	xor bh, bh
	xor dx, dx
	int 0x10
	mov ah, 0x08
	xor bh, bh
	int 0x10
	xor bx, bx
	mov es, bx
	mov [es:0x500], ax
	retf

; Palette and DAC round trips (mode 13h): results at 500h-.
case_dac:
	mov ax, 0x0013
	int 0x10
	xor bx, bx
	mov es, bx
	; single palette register 5 = 2Ah, read back
	mov ax, 0x1000
	mov bx, 0x2A05
	int 0x10
	mov ax, 0x1007
	mov bl, 5
	mov bh, 0
	int 0x10
	result_byte 0, bh
	; AL 07h with BL 15h leaves BH
	mov ax, 0x1007
	mov bx, 0x7715
	int 0x10
	result_byte 1, bh
	; all registers from table_in, back into 0:0600h
	push cs
	pop es
	mov dx, palette_in
	mov ax, 0x1002
	int 0x10
	xor bx, bx
	mov es, bx
	mov dx, 0x0600
	mov ax, 0x1009
	int 0x10
	; single DAC 40h = 11h 22h 33h, read back into 503h-505h
	mov ax, 0x1010
	mov bx, 0x0040
	mov dh, 0x11
	mov cx, 0x2233
	int 0x10
	xor cx, cx
	xor dx, dx
	mov ax, 0x1015
	mov bx, 0x0040
	int 0x10
	result_byte 3, dh
	result_byte 4, ch
	result_byte 5, cl
	; block of 4 entries from 80h, read back into 0:0620h
	push cs
	pop es
	mov dx, dac_block
	mov ax, 0x1012
	mov bx, 0x0080
	mov cx, 4
	int 0x10
	xor bx, bx
	mov es, bx
	mov dx, 0x0620
	mov ax, 0x1017
	mov bx, 0x0080
	mov cx, 4
	int 0x10
	; grey-scale summing of everything with CX 300
	mov ax, 0x101B
	xor bx, bx
	mov cx, 300
	int 0x10
	retf
palette_in: db 0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x09
dac_block: db 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12

; Mode 4, AH 0Bh BH 00h BL 01h, then BH 01h BL 00h; attribute registers read by the test.
case_cga_colour:
	mov ax, 0x0004
	int 0x10
	mov ah, 0x0B
	mov bx, 0x0001
	int 0x10
	mov ax, 0x1009          ; all palette registers into 0:0600h
	xor bx, bx
	mov es, bx
	mov dx, 0x0600
	int 0x10
	mov ah, 0x0B
	mov bx, 0x0100
	int 0x10
	mov ax, 0x1009
	mov dx, 0x0620
	int 0x10
	retf

; Dispatcher edges: results at 500h-.
case_edges:
	xor bx, bx
	mov es, bx
	mov ax, 0x1455
	int 0x10
	result_byte 0, al          ; 00h
	mov ax, 0xFF77
	mov bx, 0x1234
	mov cx, 0x5678
	mov dx, 0x9ABC
	int 0x10
	result_byte 1, al          ; 77h
	mov [es:0x502], bx
	mov [es:0x504], cx
	mov [es:0x506], dx
	mov ax, 0x1C01
	int 0x10
	result_byte 8, al          ; 1Ch
	mov ah, 0x12
	mov bl, 0x10
	int 0x10
	result_byte 9, bh          ; 0 in mode 3
	result_byte 10, bl         ; 03h
	mov ax, 0x4F04             ; a VESA function that is not offered
	int 0x10
	result_byte 11, al         ; 00h
	; AH 11h AL 11h BL 2: the 8x14 font into block 0
	mov ax, 0x1111
	mov bl, 2
	int 0x10
	; AH 11h AL 00h: one pattern for character 0800h of block 0 lands at A0000h
	push cs
	pop es
	mov bp, pattern
	mov ax, 0x1100
	mov bx, 0x0100              ; BH height 1, BL block 0
	mov cx, 1
	mov dx, 0x0800
	int 0x10
	; AH 11h AL 10h with BH 0: nothing copied, heights kept
	mov ax, 0x1110
	mov bx, 0x0000
	mov cx, 1
	mov dx, 0x0001
	int 0x10
	; AH 11h AL 30h BH 05h: ES:BP kept, CX and DL returned
	mov bp, 0x4321
	mov ax, 0x1130
	mov bh, 5
	int 0x10
	xor bx, bx
	mov es, bx
	mov [es:0x50C], bp
	mov [es:0x50E], cx
	result_byte 16, dl
	; AH 1Bh: functionality block at 0:0700h
	mov ah, 0x1B
	xor bx, bx
	mov di, 0x0700
	int 0x10
	result_byte 17, al
	retf
pattern: db 0xA5

; Mode 7: "Hi" by the teletype; AH 12h BL 10h; results at 500h.
case_mode7:
	mov ax, 0x0007
	int 0x10
	mov al, 'H'
	call tty
	mov al, 'i'
	call tty
	mov ah, 0x12
	mov bl, 0x10
	int 0x10
	xor ax, ax
	mov es, ax
	result_byte 0, bh
	retf

; AH 11h AL 30h for BH 0-6 and the 8x8 ROM font: far pointers to 0:0600h + 4 x BH.
case_fonts:
	xor si, si
.next:
	mov ax, 0x1130
	mov bx, si
	mov bh, bl
	xor bp, bp
	mov cx, 0
	mov es, cx
	int 0x10
	mov ax, es
	xor cx, cx
	mov es, cx
	mov di, si
	shl di, 2
	mov [es:0x600 + di], bp
	mov [es:0x602 + di], ax
	inc si
	cmp si, 7
	jb .next
	retf

; The EGA register interface: results at 500h-.
case_ega:
	xor ax, ax
	mov es, ax
	mov ah, 0xF1                ; GC bit mask = 55h
	mov bx, 0x5508
	mov dx, 0x10
	int 0x10
	result_byte 0, bl           ; 55h
	mov ah, 0xF0
	mov bl, 8
	mov dx, 0x10
	int 0x10
	result_byte 1, bl           ; 55h
	mov ah, 0xF0                ; an unknown group leaves BL
	mov bl, 0x33
	mov dx, 0x40
	int 0x10
	result_byte 2, bl           ; 33h
	push cs
	pop es
	mov ah, 0xF3                ; sequencer 02h.. from the table: only 3 registers exist
	mov bx, seq_values
	mov cx, 0x020A
	mov dx, 0x08
	int 0x10
	xor ax, ax
	mov es, ax
	mov byte [es:0x508], 0xEE   ; the byte after the range stays
	mov ah, 0xF2
	mov bx, 0x0505
	mov cx, 0x020A
	mov dx, 0x08
	int 0x10
	push cs
	pop es
	mov ah, 0xF5                ; misc output = 63h through a set record
	mov bx, misc_record
	mov cx, 1
	int 0x10
	mov ah, 0xF4
	mov bx, read_record
	mov cx, 1
	int 0x10
	mov al, [cs:read_record + 3]
	xor bx, bx
	mov es, bx
	result_byte 9, al           ; 63h
	mov ah, 0xFA
	int 0x10
	mov ax, es
	xor cx, cx
	mov es, cx
	mov [es:0x50A], bx
	mov [es:0x50C], ax
	retf
seq_values: db 0x0F, 0x00, 0x06
misc_record: dw 0x20
	db 0, 0x63
read_record: dw 0x30
	db 0, 0

; Mode 12h: 31 lines through the teletype; the top row then reads back as line 1 by AH 08h.
case_scroll12:
	mov ax, 0x0012
	int 0x10
	xor cx, cx
.line:
	mov al, cl
	add al, 'A'
	call tty
	mov al, 13
	call tty
	mov al, 10
	call tty
	inc cx
	cmp cx, 31
	jb .line
	mov ah, 0x02
	xor bh, bh
	xor dx, dx
	int 0x10
	mov ah, 0x08
	xor bh, bh
	int 0x10
	xor bx, bx
	mov es, bx
	mov [es:0x500], ax
	mov ah, 0x02
	xor bh, bh
	mov dx, 0x1C00
	int 0x10
	mov ah, 0x08
	xor bh, bh
	int 0x10
	mov [es:0x502], ax
	retf
