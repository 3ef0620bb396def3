#!/usr/bin/env python3
"""A stand-in for the tarvik binary that tests the end-to-end runner.

Takes the command line the runner gives (-noconsole, -conf FILE, the program's path, -exit)
and carries out the program file as a script, one command a line:
  write NAME TEXT   write TEXT and a line feed to NAME beside the program
  writehex NAME HEX write the bytes HEX to NAME beside the program
  print TEXT        print TEXT on the (redirected) standard output
  sleep SECONDS     wait
  spawn             start a child process in the same group; its pid and ours go to the file
                    named by STANDIN_PIDFILE
  diskaudio         write the audio driver and the disk driver's delay into SDL_DISKAUDIOFILE
  checkenv          exit 7 unless the run's environment and configuration are as promised
  exit CODE         end with that exit code
"""

import os
import subprocess
import sys
import time


def check_environment(conf_path):
    problems = []
    for key in os.environ:
        if key.startswith("TARVIK_"):
            problems.append("environment holds " + key)
    for key in ("SDL_VIDEODRIVER", "SDL_AUDIODRIVER"):
        if os.environ.get(key) != "dummy":
            problems.append(key + " is not dummy")
    home = os.environ.get("HOME", "")
    if not home.endswith("/home") or not os.path.isdir(home):
        problems.append("HOME is " + home)
    if os.path.basename(os.getcwd()) != "work":
        problems.append("working directory is " + os.getcwd())
    if os.getpgrp() != os.getpid():
        problems.append("not the leader of its own process group")
    conf = open(conf_path).read().splitlines() if conf_path else []
    for line in ("waitonerror=false", "priority=normal", "output=surface", "autolock=false"):
        if line not in conf:
            problems.append("configuration lacks " + line)
    return problems


def main(argv):
    conf_path = None
    program = None
    rest = iter(argv)
    for arg in rest:
        if arg == "-noconsole":
            sys.stdout = open("stdout.txt", "w")
        elif arg == "-conf":
            conf_path = next(rest)
        elif arg == "-exit":
            pass
        elif program is None:
            program = arg
    if program is None:
        print("no program")
        return 9
    folder = os.path.dirname(program)
    for line in open(program).read().splitlines():
        command, _, text = line.partition(" ")
        if command == "write":
            name, _, content = text.partition(" ")
            with open(os.path.join(folder, name), "w") as f:
                f.write(content + "\n")
        elif command == "writehex":
            name, _, content = text.partition(" ")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bytes.fromhex(content))
        elif command == "print":
            print(text, flush=True)
        elif command == "sleep":
            time.sleep(float(text))
        elif command == "spawn":
            child = subprocess.Popen(["sleep", "1000"])
            with open(os.environ["STANDIN_PIDFILE"], "w") as f:
                f.write("%d %d\n" % (os.getpid(), child.pid))
        elif command == "diskaudio":
            with open(os.environ["SDL_DISKAUDIOFILE"], "w") as f:
                f.write("%s %s\n" % (os.environ.get("SDL_AUDIODRIVER"),
                                     os.environ.get("SDL_DISKAUDIODELAY")))
        elif command == "checkenv":
            problems = check_environment(conf_path)
            for problem in problems:
                print(problem, flush=True)
            if problems:
                return 7
        elif command == "exit":
            sys.stdout.flush()
            return int(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
