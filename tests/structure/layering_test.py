#!/usr/bin/env python3
"""Checks the layering of src/ against each folder's declared LIBS and layers.txt.

Fails, naming file and line, when a folder includes a folder that is not among its declared
libraries (directly or through them), declares a library it does not include, declares a
higher layer or a cycle that layers.txt does not allow, holds a weak definition outside the
stand-ins, or assigns a variable another folder owns.

usage: layering_test.py [SOURCE_ROOT]   (default: the checkout holding this script)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LIBRARY = re.compile(r'tarvik_library\(\s*([\w/]+)([^)]*)\)', re.S)
WEAK = re.compile(r'__attribute__\s*\(\(\s*weak\s*\)\)')


def read_rules(path):
    rules = {"layer": {}, "up": set(), "header": [], "program": set(), "standin": set(),
             "writer": {}}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind == "layer":
                for folder in args[1:]:
                    rules["layer"][folder] = int(args[0])
            elif kind == "up":
                rules["up"].add((args[0], args[1]))
            elif kind == "header":
                rules["header"].append((args[0], args[1]))
            elif kind == "program":
                rules["program"].add(args[0])
            elif kind == "standin":
                rules["standin"].add(args[0])
            elif kind == "writer":
                rules["writer"][args[1]] = args[0]
            else:
                sys.exit(f"{path}:{number}: unknown rule {kind}")
    return rules


def declared_libs(src, folders, program):
    """FOLDER -> set of folders named in its tarvik_library(... LIBS ...). The files named
    after EXCLUDE are the program's own sources, which link every library: they go into
    `program`."""
    libs = {}
    for folder in folders:
        cmake = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        with open(cmake) as f:
            text = f.read()
        for name, rest in LIBRARY.findall(text):
            words = rest.split()
            deps = set()
            if "EXCLUDE" in words:
                for word in words[words.index("EXCLUDE") + 1:]:
                    if word.isupper():
                        break
                    program.add(f"{folder}/{word}")
            if "LIBS" in words:
                for word in words[words.index("LIBS") + 1:]:
                    if word.isupper():
                        break
                    if word.startswith("tarvik_"):
                        deps.add(folder_of_library(word, folders))
            libs[name] = deps
    return libs


def folder_of_library(name, folders):
    for folder in folders:
        if "tarvik_" + folder.replace("/", "_") == name:
            return folder
    return name


def folder_of_header(header, folders):
    best = None
    for folder in folders:
        if header.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(src):
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                yield os.path.relpath(path, src), path


def closure(libs, folder):
    seen, todo = set(), list(libs.get(folder, ()))
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(libs.get(f, ()))
    return seen


def find_cycle(edges):
    """A cycle of the graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def is_program_file(rel):
    name = os.path.splitext(os.path.basename(rel))[0]
    return name.startswith("program_") or name.endswith("_program")


def header_allowed(rules, folder, header):
    return any(h == header and (f == "*" or f == folder) for f, h in rules["header"])


def check(root):
    src = os.path.join(root, "src")
    rules = read_rules(os.path.join(root, "tests", "structure", "layers.txt"))
    folders = sorted(rules["layer"])
    program = set()
    libs = declared_libs(src, folders, program)
    errors = []
    used = {}         # folder -> folders it includes directly
    program_only = {} # folder -> True while every include into the shell is a program's

    for rel, path in source_files(src):
        if rel in program:
            continue
        folder = os.path.dirname(rel)
        if folder not in rules["layer"]:
            errors.append(f"src/{rel}:1: folder {folder} is in no layer of layers.txt")
            continue
        with open(path, errors="replace") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if m:
                header = m.group(1)
                target = folder_of_header(header, folders)
                if target is None or target == folder:
                    continue
                if header_allowed(rules, folder, header):
                    continue
                used.setdefault(folder, set()).add(target)
                if header in rules["program"] and is_program_file(rel):
                    program_only.setdefault((folder, target), True)
                else:
                    program_only[(folder, target)] = False
                if target not in closure(libs, folder):
                    errors.append(f"src/{rel}:{number}: {folder} includes {header}, but "
                                  f"{target} is not among its LIBS (directly or through them)")
            if rules["standin"] and WEAK.search(line) and f"src/{rel}" not in rules["standin"]:
                errors.append(f"src/{rel}:{number}: weak definition outside the stand-ins")
            for name, owner in rules["writer"].items():
                if folder != owner and re.search(
                        r'(\+\+|--)\s*' + name + r'\b|\b' + name +
                        r'\s*(\+\+|--|[-+*/%&|^]?=(?!=))', line):
                    errors.append(f"src/{rel}:{number}: assigns {name}, which only "
                                  f"{owner}/ writes")

    for folder, deps in sorted(libs.items()):
        cmake = f"src/{folder}/CMakeLists.txt"
        for dep in sorted(deps):
            if dep not in rules["layer"]:
                errors.append(f"{cmake}:1: LIBS names {dep}, which is in no layer")
                continue
            if dep not in used.get(folder, set()):
                errors.append(f"{cmake}:1: LIBS names {dep}, but {folder} includes nothing "
                              f"from it")
            upward = rules["layer"][dep] > rules["layer"][folder]
            if upward and (folder, dep) not in rules["up"] and \
                    not program_only.get((folder, dep), False):
                errors.append(f"{cmake}:1: {folder} (layer {rules['layer'][folder]}) declares "
                              f"{dep} (layer {rules['layer'][dep]}), a higher layer")

    allowed = {f: {d for d in deps if (f, d) not in rules["up"]
                   and not program_only.get((f, d), False)} for f, deps in libs.items()}
    cycle = find_cycle(allowed)
    if cycle:
        errors.append("src: the declared LIBS form a cycle that layers.txt does not allow: " +
                      " -> ".join(cycle))
    return errors


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    errors = check(root)
    for error in errors:
        print(error)
    if errors:
        print(f"layering: {len(errors)} problem(s)")
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
