#!/usr/bin/env python3
"""Runs the tarvik binary once, headless, on a guest program and judges the result.

Each run gets a fresh temporary directory holding:
  c/        the guest's drive C: (the program and its input files; results land here)
  work/     the working directory of the binary (stdout.txt and stderr.txt go here)
  home/     HOME for the run
  run.conf  the configuration file
The binary is started in its own process group as
  BINARY -noconsole -conf run.conf ARGS...
where ARGS default to the program's path in c/ followed by -exit; "@C@" in a given argument
stands for the path of c/ (as in -c "mount c @C@"). The whole group is killed at
the time-out. A run passes when the exit code is the expected one, neither stdout.txt nor the
console output holds "Exit to error:", every expected result file in c/ equals its reference
byte for byte, and the check command (if any) exits 0.

Exit codes: 0 pass, 1 fail, 2 bad command line.
"""

import argparse
import difflib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

BASE_CONFIG = """[sdl]
waitonerror=false
priority=normal
output=surface
autolock=false
"""

ERROR_MARK = b"Exit to error:"
TAIL_LINES = 40


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the tarvik binary (or a stand-in)")
    parser.add_argument("--program", help="guest program copied into c/")
    parser.add_argument("--file", action="append", default=[],
                        help="input file copied into c/ (SRC, or SRC=NAME for another name)")
    parser.add_argument("--conf", action="append", default=[],
                        help="a line appended to the configuration file")
    parser.add_argument("--expect", action="append", default=[],
                        help="RESULT=EXPECTED: c/RESULT must equal the file EXPECTED")
    parser.add_argument("--check", help="shell command run in c/ after the run; must exit 0")
    parser.add_argument("--exit", type=int, default=0, help="expected exit code (default 0)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds (default 60)")
    parser.add_argument("--timeout-scale", type=float, default=1.0,
                        help="factor on the time-out (the sanitizer tree runs slower)")
    parser.add_argument("--audio-file", metavar="NAME",
                        help="record host audio with SDL's disk driver into work/NAME (raw signed "
                             "16-bit stereo; a --check command reads it as ../work/NAME)")
    parser.add_argument("--keep", action="store_true",
                        default=os.environ.get("TARVIK_E2E_KEEP", "") not in ("", "0"),
                        help="keep the run's directory (also with TARVIK_E2E_KEEP=1 set, e.g. "
                             "for a run under ctest)")
    parser.add_argument("args", nargs="*", help="arguments after --, replacing the default")
    options = parser.parse_args(argv)
    for spec in options.expect:
        if "=" not in spec:
            parser.error("--expect needs RESULT=EXPECTED: " + spec)
    return options


def safe_name(name):
    """A file name inside c/: relative, without '..' components."""
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".")]
    if not parts or ".." in parts:
        raise ValueError("not a plain relative name: " + name)
    return os.path.join(*parts)


def copy_into(c_dir, source, name=None):
    target = os.path.join(c_dir, safe_name(name or os.path.basename(source)))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    return target


def find_result(c_dir, name):
    """The path of result NAME in c/. DOS names carry no letter case, so when no file has
    exactly that name, one that differs only in case will do."""
    path = c_dir
    for part in safe_name(name).split(os.sep):
        exact = os.path.join(path, part)
        if not os.path.exists(exact) and os.path.isdir(path):
            matches = [e for e in sorted(os.listdir(path)) if e.lower() == part.lower()]
            if matches:
                exact = os.path.join(path, matches[0])
        path = exact
    return path


def child_environment(home, work, audio_file=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
    env["HOME"] = home
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    if audio_file:
        # The disk driver writes what the mixer plays; its delay per block keeps real time.
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = os.path.join(work, audio_file)
        env["SDL_DISKAUDIODELAY"] = "100"
    return env


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    except PermissionError:
        pass


def run_binary(command, cwd, env, console_path, timeout):
    """Runs the command in its own process group. Returns (exit code, timed out)."""
    with open(console_path, "wb") as console:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=console, stderr=subprocess.STDOUT,
                                start_new_session=True)  # may raise OSError
        try:
            code = proc.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            code = None
            timed_out = True
        # Whatever the program left running in its group goes too.
        kill_group(proc.pid)
        if timed_out:
            proc.wait()
    return code, timed_out


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def tail(data, lines=TAIL_LINES):
    text = data.decode("utf-8", "replace")
    return "\n".join(text.splitlines()[-lines:])


def hex_lines(data):
    return ["%08x  %s" % (i, " ".join("%02x" % b for b in data[i:i + 16]))
            for i in range(0, len(data), 16)]


def is_text(data):
    if b"\0" in data:
        return False
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def describe_difference(expected_path, expected, result_path, result):
    """A unified diff of the two files, or of their hex dumps for binary data."""
    if is_text(expected) and is_text(result):
        a = expected.decode("utf-8").splitlines(keepends=True)
        b = result.decode("utf-8").splitlines(keepends=True)
    else:
        a = [line + "\n" for line in hex_lines(expected)]
        b = [line + "\n" for line in hex_lines(result)]
    diff = "".join(difflib.unified_diff(a, b, expected_path, result_path))
    if not diff:  # same lines, different line ends or final line feed
        diff = "files differ in line ends or the final line feed\n"
        diff += "".join(difflib.unified_diff([l + "\n" for l in hex_lines(expected)],
                                             [l + "\n" for l in hex_lines(result)],
                                             expected_path, result_path))
    return diff


def judge(options, root, c_dir, work, code, timed_out):
    """Returns the list of failure messages (empty when the run passed)."""
    failures = []
    if timed_out:
        failures.append("timed out after %g s" % (options.timeout * options.timeout_scale))
    elif code != options.exit:
        failures.append("exit code %d, expected %d" % (code, options.exit))
    for name, path in (("stdout.txt", os.path.join(work, "stdout.txt")),
                       ("the console output", os.path.join(root, "console.txt"))):
        data = read_bytes(path)
        if data and ERROR_MARK in data:
            failures.append("%s holds \"Exit to error:\"" % name)
    for spec in options.expect:
        result_name, expected_path = spec.split("=", 1)
        result_path = find_result(c_dir, result_name)
        expected = read_bytes(expected_path)
        result = read_bytes(result_path)
        if expected is None:
            failures.append("cannot read the expected file " + expected_path)
        elif result is None:
            failures.append("the program wrote no " + result_name)
        elif result != expected:
            failures.append("%s differs from %s:\n%s" % (
                result_name, expected_path,
                describe_difference(expected_path, expected, result_path, result)))
            break  # the first differing file is enough
    if options.check and not timed_out:
        check = subprocess.run(options.check, shell=True, cwd=c_dir, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if check.returncode != 0:
            failures.append("check '%s' exited %d:\n%s" % (
                options.check, check.returncode, check.stdout.decode("utf-8", "replace")))
    return failures


def report_failure(failures, root, work):
    print("E2E FAILED")
    for failure in failures:
        print("- " + failure.rstrip("\n"))
    for name, path in (("stdout.txt", os.path.join(work, "stdout.txt")),
                       ("stderr.txt", os.path.join(work, "stderr.txt")),
                       ("console", os.path.join(root, "console.txt"))):
        data = read_bytes(path)
        if data:
            print("--- last lines of %s:" % name)
            print(tail(data))


def prepare(options, root):
    """Fills the run's directory; returns (c_dir, work, home, conf_path, program_path)."""
    c_dir, work, home = (os.path.join(root, d) for d in ("c", "work", "home"))
    for d in (c_dir, work, home):
        os.mkdir(d)
    program = copy_into(c_dir, options.program) if options.program else None
    for spec in options.file:
        source, _, name = spec.partition("=")
        copy_into(c_dir, source, name or None)
    conf = os.path.join(root, "run.conf")
    with open(conf, "w") as f:
        f.write(BASE_CONFIG)
        for line in options.conf:
            f.write(line + "\n")
    return c_dir, work, home, conf, program


def main(argv):
    options = parse_args(argv)
    root = tempfile.mkdtemp(prefix="tarvik_e2e_")
    try:
        if options.audio_file and (os.path.basename(options.audio_file) != options.audio_file
                                   or options.audio_file in (".", "..")):
            print("E2E FAILED\n- --audio-file takes a plain file name, not %r" % options.audio_file)
            return 2
        try:
            c_dir, work, home, conf, program = prepare(options, root)
        except (OSError, ValueError) as error:
            print("E2E FAILED\n- cannot prepare the run: %s" % error)
            return 2
        args = [arg.replace("@C@", c_dir) for arg in options.args]
        if not args:
            args = [program, "-exit"] if program else []
        command = [os.path.abspath(options.binary), "-noconsole", "-conf", conf] + args
        try:
            code, timed_out = run_binary(command, work, child_environment(home, work, options.audio_file),
                                         os.path.join(root, "console.txt"),
                                         options.timeout * options.timeout_scale)
        except OSError as error:
            print("E2E FAILED\n- cannot start %s: %s" % (command[0], error))
            return 1
        failures = judge(options, root, c_dir, work, code, timed_out)
        if failures:
            report_failure(failures, root, work)
            return 1
        print("E2E PASSED")
        return 0
    finally:
        if options.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
