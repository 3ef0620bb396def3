#!/usr/bin/env python3
"""Fuzz driver: hostile random guest code run by the real tarvik binary, headless.

A developer tool for robustness campaigns, not a test (./test.sh does not run it). Each case
is a .COM file of random bytes of one of these kinds:
  raw     nothing but random bytes
  real    a prologue that loads plausible random values into the general and segment
          registers, then random bytes
  pm32    random bytes run at ring 0 of 32-bit protected mode with a flat GDT and an IDT that
          catches every vector and re-enters the random bytes (tools/fuzz/pm32.asm)
  pm32pg  the same with paging on
Each case runs on each chosen core in a fresh temporary directory (its drive C:) as
  BINARY -noconsole -conf run.conf C/FUZZ.COM -exit
Past the time-out the driver sends SIGTERM: an emulator that still answers quits (the guest
merely looped: fine); one that does not within the grace time has hung. Classes:
  ok        the run ended by itself with no error text
  loop      the guest ran until the time-out and the emulator quit on SIGTERM
  hang      the emulator did not quit on SIGTERM
  sanitizer AddressSanitizer/UBSan/LeakSanitizer report
  signal    killed by a signal
  fatal     "Exit to error:" in the output (a FatalError or unexpected exception)
  driver    the driver itself could not run the case
Every case that is not ok or loop is kept under OUT/<class>/ with its console output.

Run (from the worktree, after building the sanitizer tree with ./test.sh or cmake):
  tools/fuzz/fuzzcode.py --binary build-san/tarvik --cases 500 --jobs 8 \
      --kinds raw,real,pm32,pm32pg --cores normal,simple,full --out /tmp/fuzzout
  tools/fuzz/fuzzcode.py --binary ... --replay /tmp/fuzzout/fatal/CASE.COM --cores full
Seeds are reproducible: case N of a run with --seed S always has the same bytes.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = """[sdl]
waitonerror=false
priority=normal
output=surface
autolock=false
[tarvik]
memsize=16
[cpu]
core=%s
"""
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer",
                   b"SUMMARY: UndefinedBehaviorSanitizer")
FATAL_MARK = b"Exit to error:"
PM_BLOB = 4096


def assemble(defines):
    out = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
    out.close()
    include = os.path.join(HERE, "..", "..", "tests", "guest", "include", "")
    subprocess.run(["nasm", "-f", "bin", "-I" + include] + ["-D" + d for d in defines] +
                   [os.path.join(HERE, "pm32.asm"), "-o", out.name], check=True)
    with open(out.name, "rb") as f:
        data = f.read()
    os.unlink(out.name)
    return data


def real_prologue(rng):
    code = bytearray()
    plausible = [0, 1, 0xFFFF, 0x8000, 0x100, 0x7FFF]
    for opcode in (0xB8, 0xBB, 0xB9, 0xBA, 0xBE, 0xBF, 0xBD):  # ax bx cx dx si di bp
        value = rng.choice(plausible) if rng.random() < 0.4 else rng.getrandbits(16)
        code += bytes([opcode, value & 0xFF, value >> 8])
    for seg_modrm in (0xC0, 0xD8):  # es, ds from bx or cs
        if rng.random() < 0.5:
            code += bytes([0x8E, seg_modrm | 3])  # mov es/ds, bx
        else:
            code += bytes([0x0E, 0x07 if seg_modrm == 0xC0 else 0x1F])  # push cs; pop es/ds
    if rng.random() < 0.5:
        code += bytes([0x66, 0xB8]) + rng.getrandbits(32).to_bytes(4, "little")  # mov eax
    code += bytes([0xB8, rng.getrandbits(8), rng.getrandbits(8)])  # mov ax again
    return bytes(code)


def make_case(kind, seed, prologues):
    rng = random.Random(seed)
    if kind == "raw":
        return rng.randbytes(rng.randrange(16, 2048))
    if kind == "real":
        return real_prologue(rng) + rng.randbytes(rng.randrange(16, 2048))
    return prologues[kind] + rng.randbytes(PM_BLOB)


def classify(code, timed_out, hung, output):
    if any(mark in output for mark in SANITIZER_MARKS):
        return "sanitizer"
    if hung:
        return "hang"
    if code is not None and code < 0:
        return "signal"
    if FATAL_MARK in output:
        return "fatal"
    return "loop" if timed_out else "ok"


def run_case(binary, program, core, timeout, grace):
    root = tempfile.mkdtemp(prefix="fuzzcode.")
    try:
        c_dir = os.path.join(root, "c")
        work = os.path.join(root, "work")
        home = os.path.join(root, "home")
        for d in (c_dir, work, home):
            os.makedirs(d)
        path = os.path.join(c_dir, "FUZZ.COM")
        with open(path, "wb") as f:
            f.write(program)
        conf = os.path.join(root, "run.conf")
        with open(conf, "w") as f:
            f.write(CONFIG % core)
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
        env.update(HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        console = os.path.join(root, "console.txt")
        timed_out = hung = False
        with open(console, "wb") as out:
            proc = subprocess.Popen([binary, "-noconsole", "-conf", conf, path, "-exit"],
                                    cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                proc.send_signal(signal.SIGTERM)
                try:
                    code = proc.wait(timeout=grace)
                except subprocess.TimeoutExpired:
                    hung = True
                    code = None
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            proc.wait()
        output = b""
        for name in (console, os.path.join(work, "stdout.txt")):
            if os.path.exists(name):
                with open(name, "rb") as f:
                    output += f.read()
        return classify(code, timed_out, hung, output), code, output
    finally:
        shutil.rmtree(root, ignore_errors=True)


def first_line(output, marks):
    for line in output.decode("utf-8", "replace").splitlines():
        if any(m.decode() in line for m in marks):
            return line.strip()[:200]
    return ""


def keep(out_dir, verdict, name, program, output):
    folder = os.path.join(out_dir, verdict)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".COM"), "wb") as f:
        f.write(program)
    with open(os.path.join(folder, name + ".txt"), "wb") as f:
        f.write(output)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cases", type=int, default=100, help="cases per kind and core")
    parser.add_argument("--kinds", default="raw,real,pm32,pm32pg")
    parser.add_argument("--cores", default="normal,simple,full")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--timeout", type=float, default=6.0)
    parser.add_argument("--grace", type=float, default=6.0)
    parser.add_argument("--out", default="fuzzout")
    parser.add_argument("--replay", help="run this one .COM instead of generating cases")
    options = parser.parse_args(argv)
    # A private copy: a rebuild of the tree during the campaign does not pull the binary away.
    private = tempfile.mkdtemp(prefix="fuzzcode-bin.")
    binary = os.path.join(private, "tarvik")
    shutil.copy2(os.path.abspath(options.binary), binary)
    cores = options.cores.split(",")
    jobs = []
    if options.replay:
        with open(options.replay, "rb") as f:
            program = f.read()
        jobs = [("replay", core, program) for core in cores]
    else:
        kinds = options.kinds.split(",")
        prologues = {"pm32": assemble([]), "pm32pg": assemble(["PAGING"])}
        for kind in kinds:
            for n in range(options.cases):
                seed = options.seed * 1000003 + n * 31 + kinds.index(kind)
                program = make_case(kind, "%s-%d" % (kind, seed), prologues)
                for core in cores:
                    jobs.append(("%s-%d" % (kind, seed), core, program))
    tally = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(options.jobs, 8)) as pool:
        futures = {pool.submit(run_case, binary, program, core, options.timeout,
                               options.grace): (name, core, program)
                   for name, core, program in jobs}
        for future in concurrent.futures.as_completed(futures):
            name, core, program = futures[future]
            try:
                verdict, code, output = future.result()
            except OSError as error:  # the driver's own trouble, not the emulator's
                verdict, code, output = "driver", None, str(error).encode()
            tally[(name.split("-")[0], core, verdict)] += 1
            done = sum(tally.values())
            if done % 100 == 0:
                print("... %d of %d runs" % (done, len(jobs)), file=sys.stderr, flush=True)
            if verdict not in ("ok", "loop"):
                keep(options.out, verdict, "%s-%s" % (name, core), program, output)
                print("%-9s %-6s %s exit=%s %s" % (verdict, core, name, code,
                      first_line(output, SANITIZER_MARKS + (FATAL_MARK,))), flush=True)
    shutil.rmtree(private, ignore_errors=True)
    print("\nkind    core    verdict    runs")
    for (kind, core, verdict), count in sorted(tally.items()):
        print("%-7s %-7s %-10s %d" % (kind, core, verdict, count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
