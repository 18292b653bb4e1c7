#!/usr/bin/env python3
"""Fails when code crosses a layer the wrong way.

platform/ (operating-system stand-ins, toolkits, SDK, player) uses nothing of src/ or tools/;
src/ (the program) uses nothing of tools/ (the simulators); tools/ uses nothing of src/.
Checked three ways: the quoted includes of every source file, the links of every target
(written by CMake at configure time), and the symbols of the shipped programs.
Some folders hold no Qt at all (QT_FREE): none of their files includes a Qt header and none of
their targets links Qt, directly or through a library of ours.

usage: check_layers.py SOURCE_DIR LINKS_TSV PROGRAM...
"""
import os
import re
import subprocess
import sys

LAYERS = ("platform", "src", "tools")
# Which layers each layer may use besides itself.
ALLOWED = {"platform": set(), "src": {"platform"}, "tools": {"platform"}}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# Folders whose code runs without Qt: the fuzzers and kestrel-cli's headless paths link them alone.
QT_FREE = ("src/camera", "platform/onvif")
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^>"]*)[>"]', re.M)


def layer_of(rel):
    top = rel.split("/", 1)[0]
    return top if top in LAYERS else None


def read_links(source_dir, links_tsv):
    links = []
    with open(links_tsv, encoding="utf-8") as f:
        for line in f:
            tdir, target, ldir, lib = line.rstrip("\n").split("\t")
            # Imported libraries (Qt6::Core, ...) come with an empty folder.
            links.append((os.path.relpath(tdir, source_dir), target,
                          os.path.relpath(ldir, source_dir) if ldir else "", lib))
    return links


def allowed(from_rel, to_rel):
    a, b = layer_of(from_rel), layer_of(to_rel)
    return a is None or b is None or a == b or b in ALLOWED[a]


def header_folders(source_dir):
    """First include component ("sdk", "camsim", ...) -> the layer folder holding it."""
    folders = {}
    for layer in LAYERS:
        for name in os.listdir(os.path.join(source_dir, layer)):
            if os.path.isdir(os.path.join(source_dir, layer, name)):
                folders[name] = layer + "/" + name
    return folders


def check_includes(source_dir):
    folders = header_folders(source_dir)
    faults = []
    for layer in LAYERS:
        for root, _, files in os.walk(os.path.join(source_dir, layer)):
            for name in files:
                if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, source_dir)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    if inc.startswith("../"):
                        faults.append(f"{rel}: includes \"{inc}\" outside its folder")
                        continue
                    top = inc.split("/", 1)[0]
                    if "/" in inc and top in folders:
                        target = folders[top] + "/" + inc.split("/", 1)[1]
                        if not allowed(os.path.dirname(rel), target):
                            faults.append(f"{rel}: includes \"{inc}\" ({layer_of(target)}/)")
    return faults


def check_links(links):
    return [f"{target} ({tdir}) links {lib} ({ldir})"
            for tdir, target, ldir, lib in links if ldir and not allowed(tdir, ldir)]


def in_qt_free(rel):
    return any(rel == d or rel.startswith(d + "/") for d in QT_FREE)


def check_qt_free(source_dir, links):
    faults = []
    for folder in QT_FREE:
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in files:
                if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for inc in QT_INCLUDE.findall(f.read()):
                        faults.append(f"{os.path.relpath(path, source_dir)}: includes <{inc}> in a folder without Qt")
    # What each target links, directly or through our libraries (imported ones are leaves).
    graph = {}
    for tdir, target, ldir, lib in links:
        graph.setdefault(target, set()).add(lib)
    dirs = {target: tdir for tdir, target, _, _ in links}
    for target, tdir in sorted(dirs.items()):
        if not in_qt_free(tdir):
            continue
        seen, todo = set(), [target]
        while todo:
            for lib in graph.get(todo.pop(), ()):
                if lib not in seen:
                    seen.add(lib)
                    todo.append(lib)
        qt = sorted(lib for lib in seen if lib.startswith("Qt"))
        if qt:
            faults.append(f"{target} ({tdir}) links Qt ({', '.join(qt)}) in a folder without Qt")
    return faults


def check_program(program):
    out = subprocess.run(["nm", "-C", program], capture_output=True, text=True, check=True).stdout
    hits = sorted({m for m in re.findall(r"\b(camsim|partnersim)::", out)})
    return [f"{program}: carries simulator code ({', '.join(hits)})"] if hits else []


def main():
    source_dir, links_tsv, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    links = read_links(source_dir, links_tsv)
    faults = check_includes(source_dir) + check_links(links) + check_qt_free(source_dir, links)
    for program in programs:
        faults += check_program(program)
    for fault in faults:
        print("layer crossed:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
