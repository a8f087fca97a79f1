#!/usr/bin/env python3
"""The cycle check names every cycle among libraries, and nothing else, in
graphs written the way `cmake --graphviz` writes them.

    check_library_cycles_test.py --cmake CMAKE [--generator G]

With CMake given, it also configures a small project whose libraries form a
ring under one option only, and expects the cycle named with that
configuration and no other.
"""

import argparse
import contextlib
import io
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_library_cycles  # noqa: E402

SHAPES = {"lib": "octagon", "shared": "doubleoctagon", "object": "hexagon", "interface": "pentagon",
          "exe": "egg", "external": "septagon", "custom": "box"}


def graph(nodes, edges):
    """A graph in CMake's format: nodes {name: kind}, edges [(from, to)]."""
    ids = {name: f"node{i}" for i, name in enumerate(nodes)}
    lines = ['digraph "Project" {', "node [", '  fontsize = "12"', "];",
             "subgraph clusterLegend {", '  legendNode0 [ label = "Executable", shape = egg ];',
             '  legendNode1 [ label = "Static Library", shape = octagon ];',
             "  legendNode0 -> legendNode1 [ style = solid ];", "}"]
    for name, kind in nodes.items():
        lines.append(f'    "{ids[name]}" [ label = "{name}", shape = {SHAPES[kind]} ];')
    for source, target in edges:
        lines.append(f'    "{ids[source]}" -> "{ids[target]}" [ style = dotted ] // {source} -> {target}')
    lines.append("}")
    return "\n".join(lines) + "\n"


CASES = [
    ("a chain", {"a": "lib", "b": "lib", "c": "lib"}, [("a", "b"), ("b", "c")], 0, []),
    ("a ring of three", {"c": "lib", "a": "lib", "b": "lib", "d": "lib"},
     [("a", "b"), ("b", "c"), ("c", "a"), ("c", "d")], 1,
     ["libraries in a cycle: a <-> b <-> c"]),
    ("two rings, each named once", {"x": "lib", "y": "object", "p": "shared", "q": "interface", "r": "lib"},
     [("x", "y"), ("y", "x"), ("p", "q"), ("q", "r"), ("r", "p"), ("x", "p")], 1,
     ["libraries in a cycle: p <-> q <-> r", "libraries in a cycle: x <-> y"]),
    ("a pair inside a longer path", {"top": "lib", "a": "lib", "b": "lib", "low": "lib"},
     [("top", "a"), ("a", "b"), ("b", "a"), ("b", "low")], 1, ["libraries in a cycle: a <-> b"]),
    ("programs, custom targets and outside libraries are not libraries of the project",
     {"prog": "exe", "tool": "custom", "a": "lib", "/usr/lib/libz.so": "external"},
     [("prog", "prog"), ("prog", "a"), ("a", "prog"), ("tool", "a"), ("a", "tool"),
      ("a", "/usr/lib/libz.so"), ("/usr/lib/libz.so", "a")], 0, []),
]


def run(text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "g.dot")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            code = check_library_cycles.main(["--dot", path])
        return code, [line for line in out.getvalue().splitlines() if line.startswith("libraries in a cycle")]


# Two libraries that link each other only when RING is on.
RING_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(Ring C)
file(WRITE ${CMAKE_BINARY_DIR}/empty.c "")
add_library(a STATIC ${CMAKE_BINARY_DIR}/empty.c)
add_library(b STATIC ${CMAKE_BINARY_DIR}/empty.c)
target_link_libraries(a PRIVATE b)
if(RING)
  target_link_libraries(b PRIVATE a)
endif()
"""


def configured(cmake, generator):
    """The failures of the check across configurations, in a list."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(RING_PROJECT)
        command = ["--cmake", cmake, "--source", folder, "--configuration", "RING=OFF",
                   "--configuration", "CMAKE_BUILD_TYPE=Release,RING=ON"]
        if generator:
            command += ["--generator", generator]
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            code = check_library_cycles.main(command)
    lines = sorted(out.getvalue().splitlines())
    expected = ["2 libraries, no cycle (RING=OFF)", "libraries in a cycle (CMAKE_BUILD_TYPE=Release,RING=ON): a <-> b"]
    if (code, lines) != (1, expected):
        return [f"a ring under one option: expected {(1, expected)}, got {(code, lines)}"]
    return []


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake")
    parser.add_argument("--generator")
    args = parser.parse_args(argv)
    failures = []
    for name, nodes, edges, code, cycles in CASES:
        got = run(graph(nodes, edges))
        if got != (code, cycles):
            failures.append(f"{name}: expected {(code, cycles)}, got {got}")
    # A long chain: the search must not run out of stack.
    chain = {f"l{i:05}": "lib" for i in range(5000)}
    names = list(chain)
    got = run(graph(chain, list(zip(names, names[1:])) + [(names[-1], names[0])]))
    if got[0] != 1 or len(got[1]) != 1 or got[1][0].count("<->") != 4999:
        failures.append(f"a ring of 5000: got exit code {got[0]} and {len(got[1])} cycles")
    with contextlib.redirect_stderr(io.StringIO()):
        missing = check_library_cycles.main(["--dot", os.path.join(HERE, "no-such-graph.dot")])
    if missing != 2:
        failures.append(f"a missing graph: expected exit code 2, got {missing}")
    cases = len(CASES) + 2
    if args.cmake:
        failures += configured(args.cmake, args.generator)
        cases += 1
    for failure in failures:
        print(failure)
    print(f"{cases - len(failures)} of {cases} cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
