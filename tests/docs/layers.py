#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The folders keep to their layers: no library but the window's links Qt Widgets, even through
another (CMake's own graph of the targets says what links what); no source includes a header
from a folder that is not its own or below it, nor one of Qt Widgets outside the window and the
program.
Usage: layers.py SOURCE_FOLDER"""
import collections
import glob
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])
# What each folder may include from: itself and the layers below it; the two views not each
# other.
BELOW = {"platform": set(), "text": set(), "freemem": {"platform", "text"},
         "stats": {"platform", "text"}}
BELOW["terminal"] = BELOW["window"] = {"freemem", "stats"} | BELOW["freemem"]
BELOW["app"] = {"terminal", "window"} | BELOW["terminal"]
REACHABLE = {folder: {folder} | below for folder, below in BELOW.items()}
# Where widgets belong: the window, and the program that opens it.
WIDGET_FOLDERS = {"window", "app"}
WIDGET_LIBRARY = "window"
WIDGETS_HEADERS = glob.glob("/usr/include/*/qt6/QtWidgets/Q*") + glob.glob(
    "/usr/include/qt6/QtWidgets/Q*")


def graph():
    """{target: set of what it links directly}, from cmake --graphviz of a fresh configure."""
    with tempfile.TemporaryDirectory() as build:
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        f"--graphviz={build}/targets.dot"], check=True, capture_output=True)
        names, edges = {}, collections.defaultdict(set)
        for path in glob.glob(f"{build}/targets.dot*"):
            with open(path) as dot:
                for line in dot:
                    node = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
                    if node:
                        names[node.group(1)] = node.group(2).replace("\\n", "")
                    edge = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
                    if edge:
                        edges[edge.group(1)].add(edge.group(2))
    links = collections.defaultdict(set)
    for source, targets in edges.items():
        links[names[source]] |= {names[target] for target in targets}
    return links


def reaches(links, target, wanted):
    waiting, seen = [target], set()
    while waiting:
        for linked in links.get(waiting.pop(), ()):
            if linked == wanted:
                return True
            if linked not in seen:
                seen.add(linked)
                waiting.append(linked)
    return False


def libraries_of_the_house():
    """The libraries each folder of the house defines: those a layer names."""
    found = {}
    for folder in REACHABLE:
        with open(os.path.join(ROOT, folder, "CMakeLists.txt")) as lists:
            for name in re.findall(r"(?:qt_)?add_library\((\w+)", lists.read()):
                found[name] = folder
    return found


def header_folders():
    found = {}
    for folder in REACHABLE:
        for path in glob.glob(os.path.join(ROOT, folder, "**", "*.h"), recursive=True):
            found[os.path.basename(path)] = folder
    return found


def main():
    faults = []
    links = graph()
    for library, folder in sorted(libraries_of_the_house().items()):
        if library != WIDGET_LIBRARY and reaches(links, library, "Qt6::Widgets"):
            faults.append(f"{folder}/: the library {library} links Qt Widgets")
    widgets = {os.path.basename(path) for path in WIDGETS_HEADERS}
    if not widgets:
        faults.append("no Qt Widgets headers found to check the includes against")
    headers = header_folders()
    for folder, reachable in REACHABLE.items():
        for path in sorted(glob.glob(os.path.join(ROOT, folder, "**", "*.[ch]*"),
                                     recursive=True)):
            with open(path, errors="replace") as source:
                included = re.findall(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', source.read(), re.M)
            where = os.path.relpath(path, ROOT)
            for name in included:
                base = os.path.basename(name)
                home = headers.get(base)
                if home and home not in reachable:
                    faults.append(f"{where}: includes {name}, from {home}/, not a layer below")
                if folder not in WIDGET_FOLDERS and (base in widgets or name.startswith(
                        "QtWidgets/")):
                    faults.append(f"{where}: includes {name}, of Qt Widgets")
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("every layer keeps to itself")


main()
