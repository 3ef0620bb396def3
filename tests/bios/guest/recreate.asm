; Re-creation of the memory drivers while programs hold handles: reads the free counts of
; the first start (XMS AH=08h, EMS AH=42h), allocates two XMS blocks and two EMS handles,
; then runs "config -set dos ems=true" and "config -set dos xms=true" twice, and then
; REPEATS times more, reading the counts after each stage. RESULT.BIN holds records of three
; words (AX, BX, DX):
;   0: XMS 08h at the first start   1: EMS 42h at the first start
;   2-3: XMS 09h (1 MB, 64 KB)       4-5: EMS 43h (16 pages, 4 pages)
;   6: XMS 08h with the handles      7: EMS 42h with the handles
;   8: XMS 08h after two re-creations   9: EMS 42h after them
;   10: XMS 08h after all of them       11: EMS 42h after them
;   12: AX = 1 when record 6 differs from record 0 and records 8 and 10 equal it (AX and
;       DX); BX = 1 likewise for records 7, 9 and 11 against record 1 (BX and DX); DX = the
;       number of CONFIG runs that failed to start.
%include "guest.inc"
	org 0x100

REPEATS equ 64			; more than the table area holds if each run took its tables anew
WORDS equ 3

start:
	mov sp, stack_top
	mov ah, 0x4a			; keep only this program's memory: CONFIG runs as a child
	mov bx, (program_end - start + 0x100 + 15) / 16
	int 0x21
	mov di, records
	call counts			; 0, 1
	mov ah, 0x09
	mov dx, 1024
	call xms_store			; 2
	mov ah, 0x09
	mov dx, 64
	call xms_store			; 3
	mov ah, 0x43
	mov bx, 16
	call ems_store			; 4
	mov ah, 0x43
	mov bx, 4
	call ems_store			; 5
	call counts			; 6, 7
	mov cx, 2
	call recreate
	call counts			; 8, 9
	mov cx, REPEATS
	call recreate
	call counts			; 10, 11
	; the verdict: the handles took memory, each stage after them gave it all back
	xor ax, ax
	mov si, records + 6 * WORDS * 2
	call same_xms
	xor ax, 1
	mov si, records + 8 * WORDS * 2
	call same_xms
	mov si, records + 10 * WORDS * 2
	call same_xms
	xor bx, bx
	mov si, records + 7 * WORDS * 2
	call same_ems
	xor bx, 1
	mov si, records + 9 * WORDS * 2
	call same_ems
	mov si, records + 11 * WORDS * 2
	call same_ems
	call all_three
	xchg ax, bx
	call all_three
	xchg ax, bx
	mov dx, [failures]
	call store
	; the report
	mov ah, 0x3c
	xor cx, cx
	mov dx, result_name
	int 0x21
	jc .fail
	mov bx, ax
	mov ah, 0x40
	mov cx, di
	sub cx, records
	mov dx, records
	int 0x21
	jc .fail
	mov ah, 0x3e
	int 0x21
	dos_exit 0
.fail:
	dos_exit 1

; AX = 1 when AX is 3, else 0.
all_three:
	cmp ax, 3
	mov ax, 0
	jne .no
	inc ax
.no:
	ret

; AX += 1 when the XMS record at SI has the first start's AX and DX.
same_xms:
	mov dx, [si]
	cmp dx, [records]
	jne .no
	mov dx, [si + 4]
	cmp dx, [records + 4]
	jne .no
	inc ax
.no:
	ret

; BX += 1 when the EMS record at SI has the first start's BX and DX.
same_ems:
	mov dx, [si + 2]
	cmp dx, [records + WORDS * 2 + 2]
	jne .no
	mov dx, [si + 4]
	cmp dx, [records + WORDS * 2 + 4]
	jne .no
	inc bx
.no:
	ret

; Two records: XMS 08h and EMS 42h.
counts:
	mov ah, 0x08
	call xms_store
	mov ah, 0x42
	call ems_store
	ret

; Calls the XMS driver (found afresh: the driver may be a new one) with AH, DX; stores.
xms_store:
	push ax
	push dx
	mov ax, 0x4310
	int 0x2f
	mov [entry], bx
	mov [entry + 2], es
	push cs
	pop es
	pop dx
	pop ax
	call far [entry]
	jmp store

ems_store:
	int 0x67
	; fall through
store:
	mov [di], ax
	mov [di + 2], bx
	mov [di + 4], dx
	add di, WORDS * 2
	ret

; CX times: CONFIG with ems=true, then with xms=true.
recreate:
	push cx
	mov si, tail_ems
	call run_config
	mov si, tail_xms
	call run_config
	pop cx
	loop recreate
	ret

; Runs Z:\CONFIG.COM with the command tail at SI; counts the runs that fail to start.
run_config:
	push di
	mov [params + 2], si
	mov [params + 4], cs
	mov [params + 8], cs
	mov [params + 12], cs
	mov [saved_sp], sp
	mov ax, 0x4b00
	mov dx, config_name
	mov bx, params
	push cs
	pop es
	int 0x21
	cli
	mov bx, cs
	mov ss, bx
	mov sp, [cs:saved_sp]
	sti
	mov ds, bx
	mov es, bx
	jnc .started
	inc word [failures]
.started:
	pop di
	ret

config_name: db "Z:\CONFIG.COM", 0
tail_ems: db tail_ems_end - tail_ems - 2, " -set dos ems=true", 13
tail_ems_end:
tail_xms: db tail_xms_end - tail_xms - 2, " -set dos xms=true", 13
tail_xms_end:
result_name: db "RESULT.BIN", 0

params:
	dw 0				; the environment of this program
	dw 0, 0				; command tail
	dw fcb, 0
	dw fcb, 0
fcb: times 16 db 0

entry: dd 0
saved_sp: dw 0
failures: dw 0
records: times 13 * WORDS dw 0

	align 2
	times 256 db 0
stack_top:
program_end:
