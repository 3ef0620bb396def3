; Does to the shell what CTTY NUL does and stays resident: its standard handles become NUL,
; so it reads the end of input at once and writes nowhere. A hook on INT 1Ch gives the
; console back after about a second and types "exit", so the run ends only if the machine
; keeps running while the shell has no input.
        cpu 8086
        org 100h
start:  mov ah, 62h
        int 21h
        mov [own], bx
        mov bx, [16h]           ; the parent: the shell
        mov [shell], bx
        call to_nul
        mov ax, 351Ch
        int 21h
        mov [old1c], bx
        mov [old1c+2], es
        mov dx, tick
        mov ax, 251Ch
        int 21h
        mov dx, (resident_end - start + 100h + 15) / 16
        mov ax, 3100h
        int 21h

; Handles 0 to 2 of the shell reopened on NUL.
to_nul: mov bx, [cs:shell]
        mov ah, 50h
        int 21h
        xor bx, bx
.close: mov ah, 3Eh
        int 21h
        inc bx
        cmp bx, 3
        jne .close
.open:  mov dx, nul
        mov ax, 3D02h
        int 21h
        cmp ax, 2
        jb .open
        jmp own_psp

own_psp:
        mov bx, [cs:own]
        mov ah, 50h
        int 21h
        ret

tick:   pushf
        call far [cs:old1c]
        dec byte [cs:ticks]
        jnz .done
        push ax
        push bx
        push cx
        push dx
        push si
        push ds
        push cs
        pop ds
        mov bx, [shell]         ; the shell's input back on the console
        mov ah, 50h
        int 21h
        xor bx, bx
        mov ah, 3Eh
        int 21h
        mov dx, con
        mov ax, 3D02h
        int 21h
        call own_psp
        mov si, keys
.key:   mov cl, [si]
        xor ch, ch
        mov ah, 05h
        int 16h
        inc si
        cmp si, keys_end
        jne .key
        pop ds
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
.done:  iret

own:    dw 0
shell:  dw 0
old1c:  dd 0
ticks:  db 18
nul:    db "NUL", 0
con:    db "CON", 0
keys:   db "exit", 13
keys_end:
resident_end:
