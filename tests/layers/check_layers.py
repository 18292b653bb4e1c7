#!/usr/bin/env python3
"""Fails when code crosses a layer the wrong way.

platform/ (operating-system stand-ins, toolkits, SDK, player) uses nothing of src/ or tools/;
src/ (the program) uses nothing of tools/ (the simulators); tools/ uses nothing of src/.
Checked three ways: the quoted includes of every source file, the links of every target
(written by CMake at configure time), and the symbols of the built kestrel-cli.

usage: check_layers.py SOURCE_DIR LINKS_TSV KESTREL_CLI
"""
import os
import re
import subprocess
import sys

LAYERS = ("platform", "src", "tools")
# Which layers each layer may use besides itself.
ALLOWED = {"platform": set(), "src": {"platform"}, "tools": {"platform"}}
# The demo runs the simulators in its own process for now: src/demo may use exactly the
# tools libraries its target links, and nothing else of tools/.
DEMO_DIR, DEMO_TARGET = "src/demo", "kestrel_demo"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def layer_of(rel):
    top = rel.split("/", 1)[0]
    return top if top in LAYERS else None


def read_links(source_dir, links_tsv):
    links = []
    with open(links_tsv, encoding="utf-8") as f:
        for line in f:
            tdir, target, ldir, lib = line.rstrip("\n").split("\t")
            links.append((os.path.relpath(tdir, source_dir), target,
                          os.path.relpath(ldir, source_dir), lib))
    return links


def demo_exceptions(links):
    """The tools/ folders the demo target links today."""
    return {ldir for _, target, ldir, _ in links if target == DEMO_TARGET and layer_of(ldir) == "tools"}


def allowed(from_rel, to_rel, demo_tools):
    a, b = layer_of(from_rel), layer_of(to_rel)
    if a is None or b is None or a == b or b in ALLOWED[a]:
        return True
    in_demo = from_rel == DEMO_DIR or from_rel.startswith(DEMO_DIR + "/")
    return in_demo and any(to_rel == d or to_rel.startswith(d + "/") for d in demo_tools)


def header_folders(source_dir):
    """First include component ("sdk", "camsim", ...) -> the layer folder holding it."""
    folders = {}
    for layer in LAYERS:
        for name in os.listdir(os.path.join(source_dir, layer)):
            if os.path.isdir(os.path.join(source_dir, layer, name)):
                folders[name] = layer + "/" + name
    return folders


def check_includes(source_dir, demo_tools):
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
                        if not allowed(os.path.dirname(rel), target, demo_tools):
                            faults.append(f"{rel}: includes \"{inc}\" ({layer_of(target)}/)")
    return faults


def check_links(links, demo_tools):
    return [f"{target} ({tdir}) links {lib} ({ldir})"
            for tdir, target, ldir, lib in links if not allowed(tdir, ldir, demo_tools)]


def check_cli(cli):
    out = subprocess.run(["nm", "-C", cli], capture_output=True, text=True, check=True).stdout
    hits = sorted({m for m in re.findall(r"\b(camsim|partnersim)::", out)})
    return [f"{cli}: carries simulator code ({', '.join(hits)})"] if hits else []


def main():
    source_dir, links_tsv, cli = sys.argv[1:4]
    links = read_links(source_dir, links_tsv)
    demo_tools = demo_exceptions(links)
    faults = check_includes(source_dir, demo_tools) + check_links(links, demo_tools) + check_cli(cli)
    for fault in faults:
        print("layer crossed:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
