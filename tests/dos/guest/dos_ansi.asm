; ANSI escapes through AH=09h on the console: clear the screen, place the cursor, set bright
; yellow on blue, write a letter, reset, and finally ask for a cursor far outside the screen.
	bits 16
	org ORG
start:
	push cs
	pop ds
	mov ah, 0x09
	mov dx, text
	int 0x21
	retf

text db 27, "[2J", 27, "[5;10H", 27, "[1;33;44mX", 27, "[0mY", 13, 10, "line", 27, "[99;99H$"
