#!/usr/bin/env python3
"""Core comparison: runs guest programs and state files on cpu_testbed under the normal and
the dynamic core, at the default slice and at slices 1 to 7, and compares what each run
leaves: the exit code, the --dump file (registers, system state and a digest of all of
memory), the --out port log and the lines on standard output that name a result (CHECKPOINT
lines for callback numbers, "case NAME: result" lines). The normal core at the default slice
is the reference; every other run must equal it.

What a program needs is declared in its source (nasm) or state file, in comment lines
"; core-compare: KEY VALUE" (or "# core-compare: ..." in a state file):
  run ARGS        cpu_testbed arguments of one run; {bin} is the binary, {dir} the folder of
                  the source. Several run lines are several runs. A state file without a run
                  line runs as "--state {bin}".
  flagmask HEX    the EFLAGS bits compared (default all); the program leaves the others
                  undefined where it stops (at HLT, a checkpoint or the end of a case).
  state LINES     lines of a state file passed to every run (with --state), separated by
                  " | ": a start only the bench sets up. "@[OFFSET]" (hex) in them stands for
                  the dword at that offset of the binary, e.g. an entry point from the
                  program's own table.
  exit N          the exit code the runs end with (default 0).
In a state file the flag mask of a case is also limited by the flagmask of its [expect]
block (for the arithmetic flags; the others are always compared).

Usage: core_compare.py --testbed PATH [--jobs N] [--work DIR] [--program BINARY SOURCE]... [--cases FILE]...
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile

SLICES = [None, 1, 2, 3, 4, 5, 6, 7]  # None: the bench's default slice
CORES = ["normal", "dynamic"]
ARITH_FLAGS = 0x8D5
ALL_FLAGS = 0xFFFFFFFF
DECLARATION = re.compile(r"^\s*[;#]\s*core-compare:\s*(\S+)\s*(.*?)\s*$")


class Program:
    def __init__(self, name, binary, source):
        self.name = name
        self.binary = binary
        self.source = source
        self.runs = []
        self.flagmask = ALL_FLAGS
        self.state = []
        self.exit = 0
        self.case_masks = {}  # state files: case name -> mask of its [expect] block


def read_declarations(program, is_state_file):
    with open(program.source, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        m = DECLARATION.match(line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        where = "%s:%d" % (program.source, number)
        if key == "run":
            program.runs.append(value)
        elif key == "flagmask":
            program.flagmask = int(value, 16)
        elif key == "state":
            program.state += [part.strip() for part in value.split(" | ")]
        elif key == "exit":
            program.exit = int(value)
        else:
            raise SystemExit("%s: unknown core-compare key %s" % (where, key))
    if is_state_file:
        if not program.runs:
            program.runs.append("--state {bin}")
        read_case_masks(program, lines)
    elif not program.runs:
        raise SystemExit("%s: no \"core-compare: run\" line" % program.source)


def read_case_masks(program, lines):
    case, in_expect = "", False
    for line in lines:
        text = line.split("#", 1)[0].strip()
        if text.startswith("[case ") and text.endswith("]"):
            case, in_expect = text[6:-1].strip(), False
        elif text == "[expect]":
            in_expect = True
        elif in_expect and text.split()[:1] == ["flagmask"]:
            program.case_masks[case] = int(text.split()[1], 16) | (ALL_FLAGS & ~ARITH_FLAGS)


def state_text(program):
    if not program.state:
        return None
    with open(program.binary, "rb") as f:
        image = f.read()

    def dword(m):
        offset = int(m.group(1), 16)
        if offset + 4 > len(image):
            raise SystemExit("%s: @[%s] lies beyond the binary" % (program.source, m.group(1)))
        return "%X" % struct.unpack_from("<I", image, offset)[0]

    return "\n".join(re.sub(r"@\[([0-9A-Fa-f]+)\]", dword, line) for line in program.state) + "\n"


def masked_dump(text, program):
    """The dump with each state's EFLAGS under the mask of its program or case."""
    out, mask = [], program.flagmask
    for line in text.splitlines():
        if line.startswith("[case "):
            name = line[6:-1]
            mask = program.flagmask & program.case_masks.get(name, ALL_FLAGS)
        elif line.startswith("eflags "):
            line = "eflags %08X" % (int(line.split()[1], 16) & mask)
        out.append(line)
    return out


def result_lines(stdout, program):
    """Checkpoint and case lines, with EFLAGS masked; log lines are left out."""
    out = []
    for line in stdout.splitlines():
        if line.startswith("CHECKPOINT "):
            line = re.sub(r"eflags=([0-9A-F]{8})",
                          lambda m: "eflags=%08X" % (int(m.group(1), 16) & program.flagmask), line)
            out.append(line)
        elif line.startswith("case "):
            out.append(line)
    return out


def repeated_log_lines(stdout):
    """The recompiler logs each of its lines once per page: a repeat is a fault."""
    seen, repeated = set(), []
    for line in stdout.splitlines():
        if line.startswith("DynCore: "):
            if line in seen:
                repeated.append(line)
            seen.add(line)
    return repeated


def run_once(testbed, program, run_args, state_path, core, slice_, work):
    tag = "%s_%s" % (core, "default" if slice_ is None else slice_)
    dump, out = os.path.join(work, tag + ".dump"), os.path.join(work, tag + ".out")
    args = [a.replace("{bin}", program.binary).replace("{dir}", os.path.dirname(program.source))
            for a in shlex.split(run_args)]
    command = [testbed, "--core", core] + args + ["--dump", dump, "--dump-pages", "--out", out]
    if state_path:
        command += ["--state", state_path]
    if slice_ is not None:
        command += ["--slice", str(slice_)]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)
    except subprocess.TimeoutExpired:
        return {"tag": tag, "command": command, "code": "timeout", "results": [], "dump": [],
                "ports": [], "stdout": ""}

    def lines(path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    return {"tag": tag, "command": command, "code": done.returncode,
            "results": result_lines(done.stdout, program), "dump": masked_dump("\n".join(lines(dump)), program),
            "ports": lines(out), "stdout": done.stdout + done.stderr}


def unbounded_cases(run):
    """Cases that ran out of their budget: where they stop depends on how a core splits its
    work, so only their result line is compared."""
    return {line[5:].rsplit(":", 1)[0] for line in run["results"] if line.endswith(": budget spent")}


def without_cases(dump, names):
    out, keep = [], True
    for line in dump:
        if line.startswith("[case "):
            keep = line[6:-1] not in names
        if keep:
            out.append(line)
    return out


def difference(reference, run):
    names = unbounded_cases(reference)
    if names:
        reference = dict(reference, dump=without_cases(reference["dump"], names))
        run = dict(run, dump=without_cases(run["dump"], names))
    for key, title in (("code", "exit code"), ("results", "checkpoint and case lines"),
                       ("ports", "port log"), ("dump", "dump")):
        if reference[key] != run[key]:
            if key == "code":
                return "%s %s against %s" % (title, run["code"], reference["code"])
            diff = difflib.unified_diff(reference[key], run[key], reference["tag"], run["tag"], lineterm="", n=1)
            return title + " differs:\n" + "\n".join(list(diff)[:40])
    return ""


def compare_program(testbed, program, work_root, pool):
    failures = []
    text = state_text(program)
    for index, run_args in enumerate(program.runs):
        work = tempfile.mkdtemp(prefix="%s_%d_" % (program.name, index), dir=work_root)
        state_path = None
        if text is not None:
            state_path = os.path.join(work, "start.state")
            with open(state_path, "w", encoding="utf-8") as f:
                f.write(text)
        jobs = [pool.submit(run_once, testbed, program, run_args, state_path, core, slice_, work)
                for slice_ in SLICES for core in CORES]
        runs = [job.result() for job in jobs]
        reference = runs[0]
        where = lambda run: "%s run %d (%s)" % (program.name, index + 1, run["tag"])
        run_failures = []
        if reference["code"] != program.exit:
            run_failures.append("%s: exit code %s, declared %d\n%s\n%s" % (
                where(reference), reference["code"], program.exit, " ".join(reference["command"]),
                reference["stdout"][-2000:]))
        for run in runs:
            repeated = repeated_log_lines(run["stdout"])
            if repeated:
                run_failures.append("%s: log line repeated: %s" % (where(run), repeated[0]))
            diff = difference(reference, run) if run is not reference else ""
            if diff:
                run_failures.append("%s against the normal core at the default slice: %s\n%s" % (
                    where(run), diff, " ".join(run["command"])))
        if not run_failures:
            for name in os.listdir(work):
                os.remove(os.path.join(work, name))
            os.rmdir(work)
        failures += run_failures
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--testbed", required=True)
    parser.add_argument("--program", nargs=2, action="append", default=[], metavar=("BINARY", "SOURCE"))
    parser.add_argument("--cases", action="append", default=[], metavar="FILE")
    parser.add_argument("--work", default=".", help="folder for the files of failed runs")
    parser.add_argument("--jobs", type=int, default=3, help="runs at the same time")
    options = parser.parse_args()

    programs = []
    for binary, source in options.program:
        program = Program(os.path.splitext(os.path.basename(source))[0] + "_" +
                          os.path.splitext(os.path.basename(binary))[0], binary, source)
        read_declarations(program, False)
        programs.append(program)
    for cases in options.cases:
        program = Program(os.path.splitext(os.path.basename(cases))[0], cases, cases)
        read_declarations(program, True)
        programs.append(program)
    if not programs:
        raise SystemExit("core_compare.py: nothing to compare")

    failures = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs)
    for program in programs:
        found = compare_program(options.testbed, program, options.work, pool)
        runs = len(program.runs) * len(SLICES) * len(CORES)
        print("%s: %d runs, %s" % (program.name, runs, "%d differences" % len(found) if found else "all agree"))
        failures += found
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
