"""Random guest programs for the differential harness: a table of instruction templates
turned into nasm sources from a seed.

A template writes one or a few instructions (a set-up line or two, then the instruction it
is about) and keeps track of the arithmetic flags the architecture leaves undefined, so that
the harness can mask them at each checkpoint and the generator never lets an instruction
read a flag while it is undefined. Address registers always point into the data area, so
every memory operand stays inside it and no access faults:
  real mode:   code at 1000:0000, DS=ES=SS=FS=GS=2000h, pointers BX SI DI BP in 1000h-5FFFh;
  protected:   code at 10000h (CS base), data segments flat (FLAT0), the data area at linear
               40000h-4FFFFh, pointers EBX ESI EDI EBP in 41000h-45FFFh, the stack at 4FF00h;
  paging:      as protected, with the first 4 MB mapped to themselves except the data area,
               whose 16 pages are mapped to physical 280000h.
Only EAX, ECX, EDX (and AL CL DL AH CH DH) are written at random; a template that needs a
pointer or a count sets it itself.
"""

import random

CF, PF, AF, ZF, SF, OF = 0x1, 0x4, 0x10, 0x40, 0x80, 0x800
ARITH = CF | PF | AF | ZF | SF | OF

KINDS = ("real", "pm", "paging")
CHECKPOINT = "db 0FEh, 38h, %d, 0"

# The physical address of the data area and the file loaded there, per kind.
DATA_LOAD = {"real": 0x20000, "pm": 0x40000, "paging": 0x280000}
DATA_SIZE = 0x10000


class Line:
    """One source line of the body. exe: an instruction that runs (a checkpoint may follow);
    undef: the flags undefined once it has run, at the place right after it."""

    def __init__(self, text, exe=True, undef=0, label=None):
        self.text = text
        self.exe = exe
        self.undef = undef
        self.label = label


class Gen:
    def __init__(self, seed, kind):
        self.rng = random.Random(seed)
        self.kind = kind
        self.code32 = kind != "real"
        self.undef = 0          # flags undefined at the current point
        self.fpu_depth = 0      # values on the x87 stack
        self.labels = 0
        self.lines = []
        self.templates = [t for t in TEMPLATES if t[2] in ("any", "pm" if self.code32 else "real")]
        self.weights = [t[1] for t in self.templates]

    # --- emission ---
    def emit(self, text, defines=0, undefines=0, reads=0):
        """An instruction: defines/undefines are the arithmetic flags it writes."""
        if reads & self.undef:
            self.define_all()
        self.undef = (self.undef & ~defines & ~undefines) | undefines
        self.lines.append(Line(text, True, self.undef))

    def define_all(self):
        reg = self.pick(["eax", "ecx", "edx"]) if self.code32 else self.pick(["ax", "cx", "dx"])
        other = self.pick(["eax", "ecx", "edx"]) if self.code32 else self.pick(["ax", "cx", "dx"])
        self.undef = 0
        self.lines.append(Line("cmp %s, %s" % (reg, other), True, 0))

    def label(self):
        self.labels += 1
        return "L%d" % self.labels

    def place(self, name, undef):
        self.lines.append(Line(name + ":", False, undef))

    # --- random values ---
    def pick(self, items):
        return self.rng.choice(items)

    def imm(self, bits):
        r = self.rng.random()
        top = (1 << bits) - 1
        if r < 0.3:
            return self.pick([0, 1, 2, top, top >> 1, (top >> 1) + 1, 0x80 & top, 0x7F & top])
        return self.rng.randint(0, top)

    def small(self, low, high):
        return self.rng.randint(low, high)

    # --- operands ---
    def reg(self, size, dest=True):
        if size == 8:
            regs = ["al", "cl", "dl", "ah", "ch", "dh"] + ([] if dest else ["bl", "bh"])
        elif size == 16:
            regs = ["ax", "cx", "dx"] + ([] if dest else ["bx", "si", "di", "bp", "sp"])
        else:
            regs = ["eax", "ecx", "edx"] + ([] if dest else ["ebx", "esi", "edi", "ebp", "esp"])
        return self.pick(regs)

    def sizes(self):
        return [8, 16, 32]

    def word(self, size):
        return {8: "byte", 16: "word", 32: "dword", 64: "qword", 80: "tword"}[size]

    def addr32(self):
        """A 32-bit effective address over the pointer registers; may emit a set-up line for
        a scaled index."""
        ptr = ["ebx", "esi", "edi", "ebp"]
        d8 = self.small(-0x80, 0x7F)
        forms = [
            lambda: "[%s]" % self.pick(["ebx", "esi", "edi"]),
            lambda: "[%s%+d]" % (self.pick(ptr), d8),
            lambda: "[%s+%s]" % (self.pick(ptr), self.pick(ptr)),
            lambda: "[%s+%s%+d]" % (self.pick(ptr), self.pick(["esi", "edi"]), d8),
            lambda: "[%s+0x%X]" % (self.pick(ptr), self.small(0, 0xFFF)),
            lambda: self.scaled(),
        ]
        if self.code32:
            forms.append(lambda: "[0x%X]" % (0x40000 + self.small(0, 0xF000)))
            forms.append(lambda: "[esp+%d]" % self.small(0, 0x7C))
        else:
            forms.append(lambda: "[dword 0x%X]" % self.small(0x100, 0xF000))
        return self.pick(forms)()

    def scaled(self):
        self.emit("mov ecx, %d" % self.small(0, 0x200))
        return "[%s+ecx*%d%+d]" % (self.pick(["ebx", "esi", "edi", "ebp"]), self.pick([1, 2, 4, 8]),
                                   self.small(-0x80, 0x7F))

    def addr16(self):
        d8, d16 = self.small(-0x80, 0x7F), self.small(0, 0xFFF)
        forms = ["[bx]", "[si]", "[di]", "[bp%+d]" % d8, "[bx+si]", "[bx+di]", "[bp+si]",
                 "[bp+di]", "[bx%+d]" % d8, "[si+0x%X]" % d16, "[bx+si%+d]" % d8,
                 "[bp+di+0x%X]" % d16, "[0x%X]" % self.small(0x100, 0xF000)]
        return self.pick(forms)

    def mem(self, size, write=True):
        """A memory operand with its size; sometimes with an address-size or segment prefix."""
        other_size = self.rng.random() < 0.15
        if self.code32:
            # 16-bit addressing in 32-bit code reaches the first 64 KB of linear memory,
            # below the code.
            ea = self.addr16() if other_size else self.addr32()
        else:
            ea = self.addr32() if other_size else self.addr16()
        segs = ["es", "ss", "fs", "gs", "ds"] + ([] if write else ["cs"])
        seg = self.pick(segs) + ":" if self.rng.random() < 0.2 else ""
        return "%s [%s%s" % (self.word(size), seg, ea[1:])

    def rm(self, size, write=True):
        if self.rng.random() < 0.5:
            return self.reg(size)
        return self.mem(size, write)

    def pointer_value(self):
        if self.code32:
            return 0x41000 + self.small(0, 0x4FFF)
        return 0x1000 + self.small(0, 0x4FFF)

    def ptr_reg(self, name):
        """The full name of a pointer register in this code size (si -> esi)."""
        return "e" + name if self.code32 else name

    def width_ok(self, size):
        return size == 8 or size == 16 or size == 32


# --- templates: (function, weight, where) ---

def t_alu(g):
    op = g.pick(["add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"])
    size = g.pick(g.sizes())
    form = g.pick(["rm_reg", "reg_rm", "rm_imm", "acc_imm"])
    if form == "rm_reg":
        dst, src = g.rm(size), g.reg(size, dest=False)
    elif form == "reg_rm":
        dst, src = g.reg(size), g.rm(size, write=False)
    elif form == "rm_imm":
        dst = g.rm(size)
        src = str(g.imm(8) - 128) if size > 8 and g.rng.random() < 0.5 else str(g.imm(size))
        if size > 8 and src.startswith("-"):
            src = "byte " + src
    else:
        dst, src = {8: "al", 16: "ax", 32: "eax"}[size], str(g.imm(size))
    if dst.split()[0] in ("byte", "word", "dword") and " " not in src:
        pass
    logic = op in ("or", "and", "xor")
    reads = CF if op in ("adc", "sbb") else 0
    if reads and g.rng.random() < 0.4:
        op_cf = g.pick(["stc", "clc", "cmc"])
        g.emit(op_cf, CF, 0, CF if op_cf == "cmc" else 0)
    g.emit("%s %s, %s" % (op, dst, src), ARITH, AF if logic else 0, reads)


def t_test(g):
    size = g.pick(g.sizes())
    if g.rng.random() < 0.5:
        g.emit("test %s, %s" % (g.rm(size, write=False), g.reg(size, dest=False)), ARITH, AF)
    else:
        g.emit("test %s, %d" % (g.rm(size, write=False), g.imm(size)), ARITH, AF)


def t_incdec(g):
    size = g.pick(g.sizes())
    g.emit("%s %s" % (g.pick(["inc", "dec"]), g.rm(size)), ARITH & ~CF)


def t_neg_not(g):
    size = g.pick(g.sizes())
    if g.rng.random() < 0.5:
        g.emit("neg %s" % g.rm(size), ARITH)
    else:
        g.emit("not %s" % g.rm(size))


def t_mov(g):
    size = g.pick(g.sizes())
    form = g.pick(["rm_reg", "reg_rm", "rm_imm", "reg_imm", "moffs"])
    if form == "rm_reg":
        g.emit("mov %s, %s" % (g.rm(size), g.reg(size, dest=False)))
    elif form == "reg_rm":
        g.emit("mov %s, %s" % (g.reg(size), g.rm(size, write=False)))
    elif form == "rm_imm":
        g.emit("mov %s, %d" % (g.rm(size), g.imm(size)))
    elif form == "reg_imm":
        g.emit("mov %s, %d" % (g.reg(size), g.imm(size)))
    else:
        acc = {8: "al", 16: "ax", 32: "eax"}[size]
        where = 0x40000 + g.small(0, 0xF000) if g.code32 else g.small(0x100, 0xF000)
        if g.rng.random() < 0.5:
            g.emit("mov %s, [0x%X]" % (acc, where))
        else:
            g.emit("mov [0x%X], %s" % (where, acc))


def t_pointer(g):
    """Moves among the pointer registers, keeping them in the data area."""
    regs = [g.ptr_reg(r) for r in ("bx", "si", "di", "bp")]
    a, b = g.pick(regs), g.pick(regs)
    form = g.pick(["mov", "xchg", "lea", "push"])
    if form == "mov":
        g.emit("mov %s, 0x%X" % (a, g.pointer_value()))
    elif form == "xchg":
        g.emit("xchg %s, %s" % (a, b))
    elif form == "lea":
        g.emit("lea %s, [0x%X]" % (a, g.pointer_value()))
    else:
        g.emit("push %s" % a)
        g.emit("pop %s" % b)


def t_lea(g):
    size = g.pick([16, 32])
    ea = g.mem(8, write=False).split(" ", 1)[1]
    if ":" in ea:
        ea = "[" + ea.split(":", 1)[1]
    g.emit("lea %s, %s" % (g.reg(size), ea))


def t_xchg(g):
    size = g.pick(g.sizes())
    if g.rng.random() < 0.3 and size > 8:
        g.emit("xchg %s, %s" % ({16: "ax", 32: "eax"}[size], g.reg(size)))
    else:
        g.emit("xchg %s, %s" % (g.rm(size), g.reg(size)))


def t_extend(g):
    op = g.pick(["movzx", "movsx"])
    src = g.pick([8, 16])
    dst = 32 if src == 16 else g.pick([16, 32])
    if g.rng.random() < 0.5:
        g.emit("%s %s, %s" % (op, g.reg(dst), g.mem(src, write=False)))
    else:
        g.emit("%s %s, %s" % (op, g.reg(dst), g.reg(src, dest=False)))


def t_convert(g):
    g.emit(g.pick(["cbw", "cwde", "cwd", "cdq"]))


def t_flagops(g):
    op = g.pick(["clc", "stc", "cmc", "cld", "std", "lahf", "sahf", "pushf_pop"])
    if op in ("clc", "stc"):
        g.emit(op, CF)
    elif op == "cmc":
        g.emit(op, CF, 0, CF)
    elif op in ("cld", "std"):
        g.emit(op)
    elif op == "lahf":
        g.emit(op, 0, 0, SF | ZF | AF | PF | CF)
    elif op == "sahf":
        g.emit(op, SF | ZF | AF | PF | CF)
    else:
        g.emit("pushf", 0, 0, ARITH)
        g.emit("pop %s" % g.reg(32 if g.code32 else 16))


def t_popf(g):
    # Only the arithmetic flags and DF change; IF and TF stay clear.
    value = (g.imm(16) & (ARITH | 0x400)) | 0x2
    g.emit("push %s %d" % ("dword" if g.code32 else "word", value))
    g.emit("popf", ARITH)


def t_shift(g):
    op = g.pick(["rol", "ror", "rcl", "rcr", "shl", "shr", "sar", "sal"])
    size = g.pick(g.sizes())
    how = g.pick(["1", "imm", "cl"])
    count = 1 if how == "1" else g.pick([0, 1, 2, size - 1, size, size + 1, 31, g.small(0, 31)])
    # The operand first: setting up its address may load ECX, which the count must not share.
    dst = g.rm(size)
    if how == "cl" and ("cl" in dst or "cx" in dst):
        dst = {8: "dl", 16: "dx", 32: "edx"}[size]
    if how == "cl":
        g.emit("mov cl, %d" % count)
        src = "cl"
    else:
        src = str(count)
    count &= 31
    reads = CF if op in ("rcl", "rcr") and count else 0
    if count == 0:
        g.emit("%s %s, %s" % (op, dst, src), 0, 0, reads)
        return
    undef = 0 if count == 1 else OF
    if op in ("rcl", "rcr") and size < 32 and count % (size + 1) == 0:
        # The rotation through carry is a whole turn: CF keeps its value.
        g.emit("%s %s, %s" % (op, dst, src), 0, undef, reads)
    elif op in ("rol", "ror", "rcl", "rcr"):
        g.emit("%s %s, %s" % (op, dst, src), CF | OF, undef, reads)
    else:
        if count >= size:
            undef |= CF
        g.emit("%s %s, %s" % (op, dst, src), ARITH, undef | AF)


def t_double_shift(g):
    op = g.pick(["shld", "shrd"])
    size = g.pick([16, 32])
    count = g.pick([0, 1, 2, size - 1, g.small(0, size - 1)])
    by_cl = g.rng.random() < 0.5
    # The operand first: setting up its address may load ECX, which the count must not share.
    dst = g.rm(size)
    if "cx" in dst and (by_cl or dst in ("cx", "ecx")):
        dst = "dx" if size == 16 else "edx"
    if by_cl:
        g.emit("mov cl, %d" % count)
        src = "cl"
    else:
        src = str(count)
    reg = g.reg(size, dest=False)
    if reg in ("cx", "ecx") and src == "cl":
        reg = "ax" if size == 16 else "eax"
    if count == 0:
        g.emit("%s %s, %s, %s" % (op, dst, reg, src))
    else:
        g.emit("%s %s, %s, %s" % (op, dst, reg, src), ARITH, AF | (0 if count == 1 else OF))


def t_mul(g):
    size = g.pick(g.sizes())
    op = g.pick(["mul", "imul"])
    g.emit("%s %s" % (op, g.rm(size, write=False)), CF | OF, SF | ZF | AF | PF)


def t_imul(g):
    size = g.pick([16, 32])
    if g.rng.random() < 0.5:
        g.emit("imul %s, %s" % (g.reg(size), g.rm(size, write=False)), CF | OF, SF | ZF | AF | PF)
    else:
        imm = g.pick([g.small(-128, 127), g.imm(size)])
        g.emit("imul %s, %s, %d" % (g.reg(size), g.rm(size, write=False), imm), CF | OF, SF | ZF | AF | PF)


def t_div(g):
    size = g.pick(g.sizes())
    signed = g.rng.random() < 0.5
    top = (1 << size) - 1
    acc, high, divisor_reg = {8: ("al", "ah", "cl"), 16: ("ax", "dx", "cx"), 32: ("eax", "edx", "ecx")}[size]
    if signed:
        d = g.small(2, (top >> 1)) * g.pick([1, -1])
        g.emit("mov %s, %d" % (acc, g.imm(size)))
        g.emit({8: "cbw", 16: "cwd", 32: "cdq"}[size])
    else:
        d = g.small(1, top)
        g.emit("mov %s, %d" % (high, g.small(0, d - 1)))
    value = d & top
    if g.rng.random() < 0.5:
        g.emit("mov %s, %d" % (divisor_reg, value))
        operand = divisor_reg
    else:
        operand = g.mem(size)
        g.emit("mov %s, %d" % (operand, value))
    g.emit("%s %s" % ("idiv" if signed else "div", operand), 0, ARITH)


def t_bits(g):
    size = g.pick([16, 32])
    op = g.pick(["bt", "bts", "btr", "btc", "bsf", "bsr"])
    if op in ("bsf", "bsr"):
        src = g.pick({16: ["cx", "dx"], 32: ["ecx", "edx"]}[size])
        g.emit("mov %s, %d" % (src, g.small(1, (1 << size) - 1)))
        dst = {16: "ax", 32: "eax"}[size]
        g.emit("%s %s, %s" % (op, dst, src), ZF, CF | OF | SF | AF | PF)
    else:
        dst = g.reg(size) if g.rng.random() < 0.5 else g.mem(size)
        g.emit("%s %s, %d" % (op, dst, g.small(0, size - 1)), CF, OF | SF | AF | PF)


def t_setcc(g):
    cc, reads = g.pick(CONDITIONS)
    g.emit("set%s %s" % (cc, g.rm(8)), 0, 0, reads)


def t_bcd(g):
    op = g.pick(["daa", "das", "aaa", "aas", "aam", "aad"])
    if g.code32 and g.rng.random() < 0.5:
        op = g.pick(["daa", "aam"])
    undef = {"daa": OF, "das": OF, "aaa": OF | SF | ZF | PF, "aas": OF | SF | ZF | PF,
             "aam": OF | AF | CF, "aad": OF | AF | CF}[op]
    reads = {"daa": CF | AF, "das": CF | AF, "aaa": AF, "aas": AF}.get(op, 0)
    if op in ("aam", "aad"):
        g.emit("%s %d" % (op, g.small(1, 255)), ARITH, undef)
    else:
        g.emit(op, ARITH, undef, reads)


def t_jcc(g):
    cc, reads = g.pick(CONDITIONS)
    target = g.label()
    far = "near " if g.rng.random() < 0.3 else "short "
    g.emit("j%s %s%s" % (cc, far, target), 0, 0, reads)
    before = g.undef
    pick_simple(g)
    g.undef |= before
    g.place(target, g.undef)


def t_jmp(g):
    target = g.label()
    g.emit("jmp %s%s" % (g.pick(["short ", "near "]), target))
    g.lines.append(Line("db 0F4h", False))  # never runs
    g.place(target, g.undef)


def t_call(g):
    fn, after = g.label(), g.label()
    push = g.rng.random() < 0.3
    if push:
        g.emit("push %s" % ("dword 7" if g.code32 else "word 7"))
    call_line = Line("call %s" % fn, True)
    g.lines.append(call_line)
    g.lines.append(Line("jmp short %s" % after, True))
    g.place(fn, g.undef)
    pick_simple(g)
    g.emit("ret %d" % (4 if g.code32 else 2) if push else "ret")
    call_line.undef = g.undef
    g.lines[g.lines.index(call_line) + 1].undef = g.undef
    g.place(after, g.undef)


def t_far_call(g):
    fn, after = g.label(), g.label()
    seg = "CODE0" if g.code32 else "1000h"
    g.emit("call %s:%s" % (seg, fn))
    g.emit("jmp short %s" % after)
    g.place(fn, g.undef)
    g.emit("retf")
    g.place(after, g.undef)
    # The checkpoint after the far call sees the state after RETF: nothing changes flags.


def t_loop(g):
    top = g.label()
    count = g.small(1, 6)
    g.emit("mov %s, %d" % ("ecx" if g.code32 else "cx", count))
    g.place(top, g.undef)
    reg = g.pick(["eax", "edx"] if g.code32 else ["ax", "dx"])
    op = g.pick(["add", "sub", "xor", "adc"])
    g.emit("%s %s, %d" % (op, reg, g.imm(8)), ARITH, AF if op == "xor" else 0, CF if op == "adc" else 0)
    g.emit("loop %s" % top)


def t_486(g):
    """XADD, CMPXCHG and BSWAP; every register they write is one of the free ones."""
    size = g.pick(g.sizes())
    op = g.pick(["xadd", "cmpxchg", "bswap"])
    if op == "bswap":
        g.emit("bswap %s" % g.reg(32))
    else:
        g.emit("%s %s, %s" % (op, g.rm(size), g.reg(size)), ARITH)


def t_loopcc(g):
    """LOOPE and LOOPNE over a body that sets ZF."""
    top = g.label()
    g.emit("mov %s, %d" % ("ecx" if g.code32 else "cx", g.small(1, 6)))
    g.place(top, g.undef)
    reg = g.pick(["eax", "edx"] if g.code32 else ["ax", "dx"])
    g.emit("%s %s, %d" % (g.pick(["sub", "add", "cmp"]), reg, g.pick([0, 1, g.imm(8)])), ARITH)
    g.emit("%s %s" % (g.pick(["loope", "loopne"]), top), 0, 0, ZF)


def t_jcxz(g):
    target = g.label()
    g.emit("%s %s" % ("jecxz" if g.code32 else "jcxz", target))
    before = g.undef
    pick_simple(g)
    g.undef |= before
    g.place(target, g.undef)


def t_stack(g):
    size = 32 if g.code32 else 16
    if g.rng.random() < 0.1:
        size = 48 - size  # the other operand size
    form = g.pick(["reg", "imm", "mem", "pusha", "enter"])
    word = {16: "word", 32: "dword"}[size]
    if form == "reg":
        g.emit("push %s" % g.reg(size, dest=False))
        g.emit("pop %s" % g.rm(size))
    elif form == "imm":
        g.emit("push %s %d" % (word, g.pick([g.imm(size), g.small(-128, 127)])))
        g.emit("pop %s" % g.reg(size))
    elif form == "mem":
        g.emit("push %s" % g.mem(size, write=False))
        g.emit("pop %s" % g.mem(size))
    elif form == "pusha":
        g.emit("pusha" + ("d" if size == 32 else "w"))
        g.emit("popa" + ("d" if size == 32 else "w"))
    else:
        g.emit("enter %d, %d" % (g.small(0, 40) * 2, g.pick([0, 0, 1, 2])))
        g.emit("leave")


def t_string(g):
    size = g.pick(g.sizes())
    op = g.pick(["movs", "stos", "lods", "cmps", "scas"])
    suffix = {8: "b", 16: "w", 32: "d"}[size]
    rep = g.pick(["", "rep "]) if op in ("movs", "stos", "lods") else g.pick(["", "repe ", "repne "])
    for name in ("si", "di"):
        if g.rng.random() < 0.5:
            g.emit("mov %s, 0x%X" % (g.ptr_reg(name), g.pointer_value()))
    count = g.small(0, 9)
    if rep:
        g.emit("mov %s, %d" % ("ecx" if g.code32 else "cx", count))
    seg = g.pick(["es ", "cs ", "ss "]) if op in ("movs", "lods", "cmps") and g.rng.random() < 0.2 else ""
    if op in ("cmps", "scas"):
        # A repeat with a count of 0 compares nothing and leaves the flags.
        g.emit("%s%s%s" % (seg, rep, op + suffix), ARITH if count or not rep else 0)
    else:
        g.emit("%s%s%s" % (seg, rep, op + suffix))


def t_xlat(g):
    g.emit("xlatb")


def t_seg(g):
    sel = "FLAT0" if g.code32 else "2000h"
    seg = g.pick(["es", "fs", "gs", "ds"])
    reg = g.pick(["ax", "dx"])
    if g.rng.random() < 0.5:
        g.emit("mov %s, %s" % (reg, sel))
        g.emit("mov %s, %s" % (seg, reg))
    else:
        g.emit("push %s" % g.pick(["ds", "es", "ss"]))
        g.emit("pop %s" % seg)
    if g.rng.random() < 0.3:
        g.emit("mov %s, %s" % (g.rm(16), g.pick(["es", "cs", "ss", "ds", "fs", "gs"])))


def t_load_far(g):
    """LES/LDS/LFS/LGS from a far pointer that the template writes first."""
    op = g.pick(["les", "lds", "lfs", "lgs"])
    size = 32 if g.code32 else 16
    sel = "FLAT0" if g.code32 else "2000h"
    place = 0x40000 + 0xFF00 if g.code32 else 0xFF00
    g.emit("mov %s [0x%X], %d" % ({16: "word", 32: "dword"}[size], place, g.imm(size)))
    g.emit("mov word [0x%X], %s" % (place + size // 8, sel))
    g.emit("%s %s, [0x%X]" % (op, g.reg(size), place))


def t_io(g):
    size = g.pick(g.sizes())
    acc = {8: "al", 16: "ax", 32: "eax"}[size]
    if g.rng.random() < 0.5:
        port = g.pick([0x80, 0xE0, 0xE9, g.small(0x40, 0xFF)])
        if port == 0x92:
            port = 0x93
        g.emit(("out 0x%X, %s" % (port, acc)) if g.rng.random() < 0.6 else ("in %s, 0x%X" % (acc, port)))
    else:
        port = g.small(0x100, 0x3FF)
        g.emit("mov dx, 0x%X" % port)
        g.emit(("out dx, %s" % acc) if g.rng.random() < 0.6 else ("in %s, dx" % acc))


def t_int(g):
    g.emit("int 60h", 0, 0, ARITH)


def t_iret(g):
    after = g.label()
    g.emit("pushf", 0, 0, ARITH)
    g.emit("push cs")
    g.emit("push word %s" % after)
    g.emit("iret")
    g.place(after, g.undef)


def t_fpu(g):
    d = g.fpu_depth
    choices = []
    if d < 7:
        choices += ["fld1", "fldz", "fldpi", "fldl2e", "fld_mem", "fild_mem", "fld_st"]
    if d >= 1:
        choices += ["fchs", "fabs", "fsqrt", "frndint", "fst_mem", "fist_mem", "fop_mem",
                    "fcom_mem", "fstsw", "fsin", "ftst", "fxam", "fldcw"]
    if d >= 2:
        choices += ["fop_st", "fopp", "fxch", "fcom_st", "fcomp", "fprem", "fscale", "fucom"]
    if not choices:
        choices = ["fld1"]
    op = g.pick(choices)
    i = g.small(1, max(1, d - 1)) if d >= 2 else 1
    if op in ("fld1", "fldz", "fldpi", "fldl2e"):
        g.emit(op)
        g.fpu_depth += 1
    elif op == "fld_mem":
        g.emit("fld %s" % g.mem(g.pick([32, 64, 80]), write=False))
        g.fpu_depth += 1
    elif op == "fild_mem":
        g.emit("fild %s" % g.mem(g.pick([16, 32, 64]), write=False))
        g.fpu_depth += 1
    elif op == "fld_st":
        g.emit("fld st%d" % g.small(0, max(0, d - 1)))
        g.fpu_depth += 1
    elif op in ("fchs", "fabs", "fsqrt", "frndint", "fsin", "ftst", "fxam", "fprem", "fscale"):
        g.emit(op)
    elif op == "fst_mem":
        if g.rng.random() < 0.5:
            g.emit("fst %s" % g.mem(g.pick([32, 64])))
        else:
            g.emit("fstp %s" % g.mem(g.pick([32, 64, 80])))
            g.fpu_depth -= 1
    elif op == "fist_mem":
        if g.rng.random() < 0.5:
            g.emit("fist %s" % g.mem(g.pick([16, 32])))
        else:
            g.emit("fistp %s" % g.mem(g.pick([16, 32, 64])))
            g.fpu_depth -= 1
    elif op == "fop_mem":
        f = g.pick(["fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"])
        if g.rng.random() < 0.5:
            g.emit("%s %s" % (f, g.mem(g.pick([32, 64]), write=False)))
        else:
            g.emit("fi%s %s" % (f[1:], g.mem(g.pick([16, 32]), write=False)))
    elif op == "fcom_mem":
        g.emit("%s %s" % (g.pick(["fcom", "ficom"]), g.mem(32, write=False)))
    elif op == "fstsw":
        g.emit(g.pick(["fnstsw ax", "fnstsw %s" % g.mem(16)]))
    elif op == "fldcw":
        place = 0x40000 + 0xFF10 if g.code32 else 0xFF10
        g.emit("mov word [0x%X], 0x%X" % (place, g.pick([0x37F, 0x77F, 0xB7F, 0xF7F, 0x27F, 0x7F])))
        g.emit("fldcw [0x%X]" % place)
    elif op == "fop_st":
        f = g.pick(["fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"])
        g.emit(g.pick(["%s st0, st%d" % (f, i), "%s st%d, st0" % (f, i)]))
    elif op == "fopp":
        g.emit("%sp st%d, st0" % (g.pick(["fadd", "fsub", "fmul", "fdiv", "fsubr", "fdivr"]), i))
        g.fpu_depth -= 1
    elif op == "fxch":
        g.emit("fxch st%d" % i)
    elif op in ("fcom_st", "fucom"):
        g.emit("%s st%d" % ("fcom" if op == "fcom_st" else "fucom", i))
    elif op == "fcomp":
        g.emit("fcomp st%d" % i)
        g.fpu_depth -= 1


CONDITIONS = [("o", OF), ("no", OF), ("b", CF), ("ae", CF), ("e", ZF), ("ne", ZF),
              ("be", CF | ZF), ("a", CF | ZF), ("s", SF), ("ns", SF), ("p", PF), ("np", PF),
              ("l", SF | OF), ("ge", SF | OF), ("le", ZF | SF | OF), ("g", ZF | SF | OF)]

TEMPLATES = [
    (t_alu, 14, "any"), (t_test, 3, "any"), (t_incdec, 4, "any"), (t_neg_not, 2, "any"),
    (t_mov, 8, "any"), (t_pointer, 2, "any"), (t_lea, 2, "any"), (t_xchg, 2, "any"),
    (t_extend, 2, "any"), (t_convert, 1, "any"), (t_flagops, 3, "any"), (t_popf, 1, "any"),
    (t_shift, 6, "any"), (t_double_shift, 2, "any"), (t_mul, 2, "any"), (t_imul, 2, "any"),
    (t_div, 2, "any"), (t_bits, 1, "any"), (t_setcc, 1, "any"), (t_bcd, 1, "any"),
    (t_jcc, 4, "any"), (t_jmp, 1, "any"), (t_call, 2, "any"), (t_far_call, 1, "any"),
    (t_loop, 1, "any"), (t_jcxz, 1, "any"), (t_stack, 4, "any"), (t_string, 4, "any"),
    (t_xlat, 1, "any"), (t_seg, 1, "any"), (t_load_far, 1, "any"), (t_io, 2, "any"),
    (t_int, 1, "real"), (t_iret, 1, "real"), (t_fpu, 6, "any"), (t_486, 1, "any"),
    (t_loopcc, 1, "any"),
]

# Templates that a branch may skip or a call may hold: one instruction without set-up lines,
# so that both paths leave the registers in range.
SIMPLE = [t_alu, t_incdec, t_neg_not, t_mov, t_shift, t_convert]


def pick_simple(g):
    before, undef = len(g.lines), g.undef
    for _ in range(10):
        g.pick(SIMPLE)(g)
        if len(g.lines) == before + 1:
            return
        # More than one line (a set-up line or a flag definition): undone.
        del g.lines[before:]
        g.undef = undef
    g.emit("nop")


def generate(seed, kind, length):
    """The body of a program: a list of Lines and the flags undefined at its end."""
    g = Gen(seed, kind)
    while sum(1 for line in g.lines if line.exe) < length:
        template = g.rng.choices(g.templates, g.weights)[0][0]
        template(g)
    return g


def start_registers(rng, kind):
    """Random start values: EAX ECX EDX anything, the pointers in the data area."""
    values = {}
    for reg in ("eax", "ecx", "edx"):
        values[reg] = rng.randint(0, 0xFFFFFFFF)
    for reg in ("ebx", "esi", "edi", "ebp"):
        values[reg] = (0x41000 if kind != "real" else 0x1000) + rng.randint(0, 0x4FFF)
    return values


def data_bytes(seed):
    rng = random.Random(seed ^ 0x5EED)
    return bytes(rng.randint(0, 255) for _ in range(DATA_SIZE))


PROLOGUE_REAL = """\
bits 16
org 0
start:
\tcli
\txor ax, ax
\tmov ds, ax
\tmov word [60h*4], int60
\tmov word [60h*4+2], 1000h
\tmov ax, 2000h
\tmov ds, ax
\tmov es, ax
\tmov fs, ax
\tmov gs, ax
\tmov ss, ax
\tmov esp, 0FFF0h
"""

PROLOGUE_PM = """\
bits 16
org 0
%include "pmode.inc"
start:
\tenter_pm body32, 4FF00h
bits 32
body32:
\tmov ax, FLAT0
\tmov ds, ax
\tmov es, ax
\tmov fs, ax
\tmov gs, ax
\tmov ss, ax
\tmov esp, 4FF00h
"""

PROLOGUE_PAGING = """\
\t; Page directory at 200000h, one table at 201000h: the first 4 MB map to themselves,
\t; the data area's 16 pages to physical 280000h. The accessed and dirty bits start set, so
\t; that memory does not depend on which accesses set them.
\tmov edi, 200000h
\tmov ecx, 2048
\txor eax, eax
\trep stosd
\tmov dword [200000h], 201027h
\tmov edi, 201000h
\tmov eax, 67h
\tmov ecx, 1024
.identity:
\tstosd
\tadd eax, 1000h
\tloop .identity
\tmov edi, 201000h + 40h * 4
\tmov eax, 280067h
\tmov ecx, 16
.data:
\tstosd
\tadd eax, 1000h
\tloop .data
\tmov eax, 200000h
\tmov cr3, eax
\tmov eax, cr0
\tor eax, 80000000h
\tmov cr0, eax
\tjmp .paged
.paged:
"""


def source(g, seed, mode, checkpoint_after=None):
    """The nasm source. mode "dense": a checkpoint after every instruction that runs;
    "sparse": only at the end; "one": after body line checkpoint_after and at the end.
    Each checkpoint is followed by the label cp_<line index> (cp_end for the last); each body
    line i starts at label ln_<i>."""
    rng = random.Random(seed ^ 0xC0DE)
    regs = start_registers(rng, g.kind)
    flags = (rng.randint(0, 0xFFFF) & ARITH) | 0x2
    out = ["; Differential harness program, seed %d, kind %s, mode %s" % (seed, g.kind, mode),
           "[map symbols %s]" % "{map}"]
    out.append(PROLOGUE_REAL if g.kind == "real" else PROLOGUE_PM)
    if g.kind == "paging":
        out.append(PROLOGUE_PAGING)
    out.append("\tfninit")
    for reg, value in regs.items():
        out.append("\tmov %s, 0x%X" % (reg, value))
    out.append("\tpush %s 0x%X" % ("dword" if g.code32 else "word", flags))
    out.append("\tpopf")
    out.append("body:")
    number = 0
    for i, line in enumerate(g.lines):
        out.append("ln_%d:" % i)
        out.append(("\t" if line.exe or not line.text.endswith(":") else "") + line.text)
        if line.exe and (mode == "dense" or (mode == "one" and i == checkpoint_after)):
            number = number % 0x7F + 1
            out.append("\t" + CHECKPOINT % number)
            out.append("cp_%d:" % i)
    out.append("\t" + CHECKPOINT % 0x7F)
    out.append("cp_end:")
    out.append("\thlt")
    out.append("int60:")
    out.append("\tiret")
    if g.kind != "real":
        out.append("std_tables_no_interrupts")
    return "\n".join(out) + "\n"
