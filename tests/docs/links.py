#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every relative link in README.md and docs/*.md leads somewhere: the file exists, and an
anchor (#...) names a heading of that file as GitHub makes them.
Usage: links.py ROOT"""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found, seen = set(), {}
    fenced = False
    with open(path, encoding="utf-8") as text:
        for line in text:
            if line.startswith("```"):
                fenced = not fenced
            match = None if fenced else re.match(r"#{1,6} +(.*?) *#*$", line.rstrip("\n"))
            if match:
                slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
                count = seen.get(slug, 0)
                seen[slug] = count + 1
                found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken(root):
    problems = []
    pages = sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    for page in [os.path.join(root, "README.md")] + pages:
        with open(page, encoding="utf-8") as text:
            body = re.sub(r"```.*?```", "", text.read(), flags=re.S)
        for target in LINK.findall(body):
            if re.match(r"[a-z]+:", target):
                continue  # an address, not ours to check here
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            name = os.path.relpath(page, root)
            if not os.path.exists(resolved):
                problems.append(f"{name}: {target}: no such file")
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                problems.append(f"{name}: {target}: no such heading")
    return problems


if __name__ == "__main__":
    found = broken(sys.argv[1])
    print("\n".join(found) or "every relative link resolves")
    sys.exit(1 if found else 0)
