#!/usr/bin/env python3
"""Writes the README's host NAME to OUT: the fenced code block right after
the line "<!-- tested: NAME -->". The tests build and run what the README
shows, never a copy of it.
    readme_host.py README NAME OUT"""
import sys

readme, name, out = sys.argv[1:]
lines = open(readme, encoding="utf-8").read().split("\n")
marker = f"<!-- tested: {name} -->"
if lines.count(marker) != 1:
    sys.exit(f"{readme}: {lines.count(marker)} lines read {marker!r}, not one")
start = lines.index(marker) + 1
if not lines[start].startswith("```"):
    sys.exit(f"{readme}:{start + 1}: no code block right after {marker!r}")
end = lines.index("```", start + 1)
open(out, "w", encoding="utf-8").write("\n".join(lines[start + 1:end]) + "\n")
