#!/usr/bin/env python3
"""Differential harness: random guest programs (diff_generator.py) run on cpu_testbed under
the normal core and the recompiler, compared checkpoint by checkpoint.

Each seed gives one program per kind (real: 16-bit real mode; pm: 32-bit protected mode;
paging: protected mode with paging), assembled with nasm -f bin. A checkpoint is the callback
trap FE 38 nn 00; the bench prints a CHECKPOINT line with the general registers, EIP,
selectors and bases, flags, x87 state and a hash of guest memory. Lines are compared with the
flags masked that the instructions before the checkpoint leave undefined; the port logs and
exit codes are compared too.

Modes:
  dense    a checkpoint after every instruction: the first differing one locates a fault;
  sparse   one checkpoint at the end: flag liveness and register caching across blocks;
  bisect   after a sparse (or jitter) mismatch, programs with one more checkpoint find the
           first instruction after which the state differs (done for every sparse mismatch);
  jitter   the sparse program with the recompiler run at a random --slice 1 to 7 (cycle exits,
           REP resume).
On a mismatch the harness prints the seed, the first differing checkpoint, the nasm listing
around the instruction before it, and the host code of the recompiler's block for that
instruction (objdump -D -b binary -m i386:x86-64, from cpu_testbed --dump-blocks).

Usage:
  diff_harness.py --testbed PATH [--seeds 1-8] [--seed N]... [--kinds real,pm,paging]
                  [--modes dense,sparse,jitter] [--length N] [--work DIR] [--jobs N]
                  [--plant-adc-fault --expect-fault adc]
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import diff_generator as gen  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "guest", "include"))
CODE_BASE = 0x10000     # the program's load address and CS base
BUDGET = 3000000
# Instructions the recompiler handed over to the normal core at translation, by opcode, over
# all first runs: what the generated programs did not exercise in translated code.
HAND_OVERS = {}
HAND_OVERS_LOCK = threading.Lock()
MEMSIZE = 4


class Program:
    """One assembled program: binary, listing, label addresses and per-checkpoint masks."""

    def __init__(self, g, seed, mode, work, checkpoint_after=None, name=None):
        self.g = g
        self.seed = seed
        self.mode = name or mode
        tag = "%s_%d_%s%s" % (g.kind, seed, name or mode,
                              "" if checkpoint_after is None else "_%d" % checkpoint_after)
        self.base = os.path.join(work, tag)
        self.source = self.base + ".asm"
        self.binary = self.base + ".bin"
        self.listing = self.base + ".lst"
        self.map = self.base + ".map"
        text = gen.source(g, seed, mode, checkpoint_after).replace("{map}", self.map)
        with open(self.source, "w", encoding="utf-8") as f:
            f.write(text)
        done = subprocess.run(["nasm", "-f", "bin", "-I" + INCLUDE + "/", "-o", self.binary,
                               "-l", self.listing, self.source], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("nasm failed for %s:\n%s" % (self.source, done.stderr))
        self.labels = read_map(self.map)
        self.masks = {}   # checkpoint EIP -> flags left undefined there
        self.after = {}   # checkpoint EIP -> body line index (None for the end)
        for name, address in self.labels.items():
            if name == "cp_end":
                self.masks[address] = g.undef
                self.after[address] = None
            elif name.startswith("cp_"):
                i = int(name[3:])
                self.masks[address] = g.lines[i].undef
                self.after[address] = i


def read_map(path):
    labels = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and re.fullmatch(r"[0-9A-Fa-f]+", parts[0]):
                labels[parts[2]] = int(parts[1], 16)
    return labels


def data_file(seed, work):
    """The seed's data area (written once by main before the runs start)."""
    return os.path.join(work, "data_%d.bin" % seed)


def write_data_file(seed, work):
    with open(data_file(seed, work), "wb") as f:
        f.write(gen.data_bytes(seed))


def run(options, program, core, slice_=None, dump_blocks=None):
    data = data_file(program.seed, os.path.dirname(program.base))
    ports = "%s_%s_%s.ports" % (program.base, core, slice_ or "default")
    command = [options.testbed, "--core", core, "--memsize", str(MEMSIZE),
               "--load", "%s@%X" % (program.binary, CODE_BASE),
               "--load", "%s@%X" % (data, gen.DATA_LOAD[program.g.kind]),
               "--entry", "1000:0000", "--budget", str(BUDGET), "--out", ports]
    if slice_:
        command += ["--slice", str(slice_)]
    if dump_blocks:
        command += ["--dump-blocks", dump_blocks]
    if core == "dynamic" and options.plant_adc_fault:
        command += ["--plant-adc-fault"]
    if core == "dynamic":
        command += ["--hand-overs"]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)
        code, stdout = done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        code, stdout = "timeout", ""
    lines, hand_overs = [], {}
    for line in stdout.splitlines():
        if line.startswith("CHECKPOINT "):
            lines.append(masked(program, line))
        elif line.startswith("HANDOVER "):
            _, opcode, count = line.split()
            hand_overs[opcode] = int(count)
    port_lines = []
    if os.path.exists(ports):
        with open(ports, encoding="utf-8", errors="replace") as f:
            port_lines = f.read().splitlines()
        os.remove(ports)
    return {"core": core, "slice": slice_, "code": code, "checkpoints": lines, "ports": port_lines,
            "stdout": stdout, "command": command, "hand_overs": hand_overs}


def masked(program, line):
    m = re.search(r" eip=([0-9A-F]{8}) eflags=([0-9A-F]{8})", line)
    if not m:
        return line
    eip, flags = int(m.group(1), 16), int(m.group(2), 16)
    flags &= ~program.masks.get(eip, 0)
    return line[:m.start(2)] + "%08X" % flags + line[m.end(2):]


def first_difference(reference, other):
    """(what, index): the first checkpoint that differs, or the port log or exit code."""
    a, b = reference["checkpoints"], other["checkpoints"]
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return "checkpoint", i
    if len(a) != len(b):
        return "checkpoint", min(len(a), len(b))
    if reference["ports"] != other["ports"]:
        return "ports", None
    if reference["code"] != other["code"]:
        return "exit code", None
    return None, None


def eip_of(line):
    m = re.search(r" eip=([0-9A-F]{8})", line or "")
    return int(m.group(1), 16) if m else None


def field_diff(a, b):
    fa, fb = (a or "").split(), (b or "").split()
    out = []
    for x, y in zip(fa, fb):
        if x != y:
            out.append("%s -> %s" % (x, y.split("=", 1)[-1]))
    return ", ".join(out)


def listing_around(program, address, context=6):
    """The listing lines of the main source around the instruction at address."""
    with open(program.listing, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    best = None
    for n, line in enumerate(lines):
        parts = line.split()
        if len(parts) >= 3 and "<" not in parts[1] and re.fullmatch(r"[0-9A-F]{8}", parts[1]):
            if int(parts[1], 16) == address and best is None:
                best = n
    if best is None:
        return "(no listing line at %X)" % address
    out = []
    for n in range(max(0, best - context), min(len(lines), best + context + 1)):
        out.append(("=> " if n == best else "   ") + lines[n])
    return "\n".join(out)


def host_code(options, program, address):
    """Reruns the recompiler with the block dump and disassembles the last block translated
    that covers the instruction at address (offset in the code segment)."""
    folder = program.base + "_blocks"
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run(options, program, "dynamic", dump_blocks=folder)
    index = os.path.join(folder, "blocks.txt")
    if not os.path.exists(index):
        return "(no blocks dumped)"
    linear = CODE_BASE + address
    found = None
    with open(index, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"BLOCK (\d+) linear=([0-9A-F]+) guest=(\d+) host=(\d+)", line)
            if m:
                start, length = int(m.group(2), 16), int(m.group(3))
                if start <= linear < start + max(length, 1):
                    found = (m.group(1), line.strip())
    if found is None:
        return "(no translated block holds linear %X)" % linear
    host = os.path.join(folder, found[0] + ".host")
    done = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386:x86-64", host],
                          capture_output=True, text=True)
    body = [l for l in done.stdout.splitlines() if re.match(r"\s+[0-9a-f]+:", l)]
    return found[1] + "\n" + "\n".join(body)


class Finding:
    def __init__(self, program, text, instruction):
        self.program = program
        self.text = text
        self.instruction = instruction  # the source text of the located instruction, or None


def locate(options, program, reference, other, what, index):
    """The report of a mismatch; with a checkpoint, the instruction before it."""
    g = program.g
    head = "MISMATCH seed %d kind %s mode %s (recompiler%s): %s" % (
        program.seed, g.kind, program.mode, "" if not other["slice"] else " at --slice %d" % other["slice"],
        what)
    out = [head, "  program: " + program.source, "  command: " + " ".join(other["command"])]
    if what != "checkpoint":
        if what == "exit code":
            out.append("  exit code %s against %s" % (other["code"], reference["code"]))
            out.append(other["stdout"][-1500:])
        else:
            out.append("  port log: %s against %s lines" % (len(other["ports"]), len(reference["ports"])))
        return Finding(program, "\n".join(out), None)
    a = reference["checkpoints"][index] if index < len(reference["checkpoints"]) else None
    b = other["checkpoints"][index] if index < len(other["checkpoints"]) else None
    out.append("  checkpoint line %d:" % (index + 1))
    out.append("    normal:     %s" % a)
    out.append("    recompiler: %s" % b)
    out.append("    differs in: %s" % field_diff(a, b))
    eip = eip_of(a) or eip_of(b)
    line_index = program.after.get(eip) if eip is not None else None
    if line_index is None:
        # The checkpoint at the end (or none): the state differs somewhere before it.
        if eip is not None:
            out.append("  at the end of the program; listing:")
            out.append(listing_around(program, eip - 4))
        return Finding(program, "\n".join(out), None)
    instruction = g.lines[line_index].text
    address = program.labels.get("ln_%d" % line_index)
    out.append("  after instruction: %s  (offset %X)" % (instruction, address))
    out.append("  listing:")
    out.append(listing_around(program, address))
    out.append("  host code of its block:")
    out.append(host_code(options, program, address))
    return Finding(program, "\n".join(out), instruction)


def bisect(options, g, seed, work, slice_, tag):
    """The first body instruction after which a program with one checkpoint there differs."""
    exe = [i for i, line in enumerate(g.lines) if line.exe]
    lo, hi = 0, len(exe) - 1
    found = None
    while lo <= hi:
        mid = (lo + hi) // 2
        program = Program(g, seed, "one", work, exe[mid], name="bisect_" + tag)
        ref, dyn = run(options, program, "normal"), run(options, program, "dynamic", slice_)
        what, index = first_difference(ref, dyn)
        at_mid = what == "checkpoint" and len(ref["checkpoints"]) > 1 and index == 0
        if at_mid:
            found = (program, ref, dyn, what, index)
            hi = mid - 1
        else:
            lo = mid + 1
    return found


def check(options, seed, kind, mode, work):
    """Findings of one seed, kind and mode (empty when the cores agree)."""
    g = gen.generate(seed, kind, options.length)
    slice_ = None
    if mode == "jitter":
        slice_ = random.Random(seed * 7 + len(kind)).randint(1, 7)
    program = Program(g, seed, "dense" if mode == "dense" else "sparse", work, name=mode)
    ref = run(options, program, "normal")
    if ref["code"] != 0:
        return [Finding(program, "NORMAL CORE FAILED seed %d kind %s: exit %s\n  %s\n%s" % (
            seed, kind, ref["code"], " ".join(ref["command"]), ref["stdout"][-1500:]), None)], 0
    dyn = run(options, program, "dynamic", slice_)
    with HAND_OVERS_LOCK:
        for opcode, count in dyn["hand_overs"].items():
            HAND_OVERS[opcode] = HAND_OVERS.get(opcode, 0) + count
    what, index = first_difference(ref, dyn)
    if what is None:
        return [], len(ref["checkpoints"])
    if mode == "dense":
        return [locate(options, program, ref, dyn, what, index)], len(ref["checkpoints"])
    findings = [locate(options, program, ref, dyn, what, index)]
    found = bisect(options, g, seed, work, slice_, mode)
    if found:
        bprogram, bref, bdyn, bwhat, bindex = found
        f = locate(options, bprogram, bref, bdyn, bwhat, bindex)
        f.text = "BISECTED " + f.text
        findings.append(f)
    else:
        findings.append(Finding(program, "BISECT found no single checkpoint that differs", None))
    return findings, len(ref["checkpoints"])


def parse_seeds(options):
    seeds = list(options.seed)
    for part in (options.seeds or "").split(","):
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-")
            seeds += list(range(int(a), int(b) + 1))
        else:
            seeds.append(int(part))
    return seeds or [1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--testbed", required=True)
    parser.add_argument("--seed", type=int, action="append", default=[])
    parser.add_argument("--seeds", help="list of seeds and ranges, e.g. 1-8,20")
    parser.add_argument("--kinds", default="real,pm,paging")
    parser.add_argument("--modes", default="dense,sparse,jitter")
    parser.add_argument("--length", type=int, default=150, help="instructions per program")
    parser.add_argument("--work", default=None, help="folder for the programs (removed when all agree)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder when all agree")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--plant-adc-fault", action="store_true",
                        help="the recompiler's ADC adds without the carry (a self-check)")
    parser.add_argument("--expect-fault", metavar="MNEMONIC",
                        help="succeed only when a mismatch is found and every one located is "
                             "at this instruction")
    options = parser.parse_args()
    modes = [m.strip() for m in options.modes.split(",") if m.strip()]
    for m in modes:
        if m not in ("dense", "sparse", "bisect", "jitter"):
            raise SystemExit("diff_harness.py: unknown mode " + m)
    modes = ["sparse" if m == "bisect" else m for m in modes]
    kinds = [k.strip() for k in options.kinds.split(",") if k.strip()]
    for k in kinds:
        if k not in gen.KINDS:
            raise SystemExit("diff_harness.py: unknown kind " + k)
    work = options.work or tempfile.mkdtemp(prefix="diff_harness_")
    os.makedirs(work, exist_ok=True)
    seeds = parse_seeds(options)
    print("diff harness: seeds %s, kinds %s, modes %s, %d instructions, work %s" % (
        ",".join(map(str, seeds)), ",".join(kinds), ",".join(modes), options.length, work), flush=True)

    jobs = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs)
    for seed in seeds:
        write_data_file(seed, work)
        for kind in kinds:
            for mode in modes:
                jobs.append(((seed, kind, mode), pool.submit(check, options, seed, kind, mode, work)))
    findings = []
    for (seed, kind, mode), job in jobs:
        try:
            found, checkpoints = job.result()
        except RuntimeError as error:
            found, checkpoints = [Finding(None, "ERROR seed %d kind %s mode %s: %s" % (seed, kind, mode, error), None)], 0
        print("seed %d %s %s: %s" % (seed, kind, mode, "%d checkpoints agree" % checkpoints if not found
                                      else "MISMATCH"), flush=True)
        findings += found
    if HAND_OVERS:
        top = sorted(HAND_OVERS.items(), key=lambda item: -item[1])
        print("handed over at translation (opcode count): " +
              " ".join("%s %d" % item for item in top[:24]) + (" ..." if len(top) > 24 else ""))
    for f in findings:
        print(f.text, flush=True)

    if options.expect_fault:
        located = [f for f in findings if f.instruction is not None]
        wrong = [f for f in located if not f.instruction.split()[0] == options.expect_fault]
        if not located:
            print("SELF-CHECK FAILED: the planted fault was not found")
            return 1
        if wrong:
            print("SELF-CHECK FAILED: a mismatch was located at %s" % wrong[0].instruction)
            return 1
        if not all(re.search(r"^BLOCK \d+ .*\n\s+0:\s", f.text, re.M) for f in located):
            print("SELF-CHECK FAILED: a located mismatch shows no host code")
            return 1
        print("self-check: the planted fault was found and located at %s" % options.expect_fault)
        return 0
    if not findings and not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
