#!/usr/bin/env python3
"""Keeps the README and the folder guides honest where a machine can.

Every path a guide names in backticks or runs in a command exists, every
program it runs from a build folder is built by the tree, and every name of
an exported family it mentions is in an export list.

    readme_check.py SOURCE_DIR
"""
import glob
import os
import re
import sys

# Names of these families are exported; a guide that mentions one must name
# something a deliverable really exports.
EXPORTED_PREFIXES = ("OSPDCR_", "MCLB_", "MC_", "ztawb_algo_", "tz_app_", "Java_")

# Paths that are the system's own (device paths) or written by a run.
NOT_IN_TREE = ("/", "build/", "http://", "https://")


def guides(root):
    found = [os.path.join(root, "README.md")]
    for path in glob.glob(os.path.join(root, "**", "README.md"), recursive=True):
        rel = os.path.relpath(path, root)
        if rel.startswith("build") or rel == "README.md":
            continue
        found.append(path)
    return sorted(set(found))


def exported_names(root):
    names = set()
    for path in glob.glob(os.path.join(root, "**", "*.exports"), recursive=True):
        if os.path.relpath(path, root).startswith("build"):
            continue
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    names.add(line)
    return names


def cmake_text(root):
    """Every CMakeLists.txt of the tree, where the programs it builds are named."""
    text = []
    for path in glob.glob(os.path.join(root, "**", "CMakeLists.txt"), recursive=True):
        if os.path.relpath(path, root).startswith("build"):
            continue
        with open(path, encoding="utf-8") as f:
            text.append(f.read())
    return "\n".join(text)


def looks_like_path(token):
    if " " in token or "/" not in token or token.startswith("-"):
        return False
    if re.search(r"[(){}<>=,;]", token):
        return False
    return True


def check(root):
    problems = []
    exported = exported_names(root)
    cmake = cmake_text(root)
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        presets = f.read()
    for guide in guides(root):
        rel_guide = os.path.relpath(guide, root)
        here = os.path.dirname(guide)
        with open(guide, encoding="utf-8") as f:
            text = f.read()
        # Markdown links to files of the tree.
        tokens = [m.group(1) for m in re.finditer(r"`([^`\n]+)`", text)]
        links = [m.group(1) for m in re.finditer(r"\]\(([^)#\s]+)\)", text)]
        commands = []
        for line in text.splitlines():
            if line.startswith("    "):
                commands.append(line.strip())

        def exists(path):
            pattern = path.rstrip("/")
            for base in (here, root):
                if glob.glob(os.path.join(base, pattern)):
                    return True
            return False

        for token in tokens + links:
            token = token.strip()
            if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", token):
                if token.startswith(EXPORTED_PREFIXES) and token not in exported and token not in EXPORTED_PREFIXES:
                    problems.append(f"{rel_guide}: `{token}` is not exported by any deliverable")
                continue
            if not looks_like_path(token):
                continue
            path = token.split(":")[0]
            if path.startswith(NOT_IN_TREE):
                continue
            # Paths of the tree start at its top or at the guide's folder;
            # others (`lib/` of an install prefix) are not the tree's.
            first = path.split("/")[0]
            if first != ".." and not (os.path.exists(os.path.join(root, first))
                                      or os.path.exists(os.path.join(here, first))):
                continue
            if exists(path) or any(exists(path + ext) for ext in (".cpp", ".py", ".sh")):
                continue
            # A program of the tree, named where it is built.
            name = os.path.basename(path)
            if exists(os.path.dirname(path)) and re.search(r"\b" + re.escape(name) + r"\b", cmake):
                continue
            problems.append(f"{rel_guide}: {path} does not exist")
        for command in commands:
            words = command.split()
            if not words:
                continue
            if words[0] == "bash" and len(words) > 1 and not exists(words[1]):
                problems.append(f"{rel_guide}: command `{command}`: {words[1]} does not exist")
            m = re.match(r"build/[a-z]+/(?:.*/)?([A-Za-z0-9_]+)$", words[0])
            if m and not re.search(r"\b" + re.escape(m.group(1)) + r"\b", cmake):
                problems.append(f"{rel_guide}: command `{command}`: no target builds {m.group(1)}")
            m = re.search(r"--preset\s+([a-z]+)", command)
            if m and f'"name": "{m.group(1)}"' not in presets:
                problems.append(f"{rel_guide}: command `{command}`: no preset {m.group(1)}")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the README and folder guides")
        return 1
    print(f"{len(guides(root))} guide(s) checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
