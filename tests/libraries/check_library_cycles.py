#!/usr/bin/env python3
"""Fails, naming each cycle, when the project's libraries link each other in a circle.

    check_library_cycles.py --cmake CMAKE --source SOURCE [--generator G] [-D NAME=VALUE ...]
    check_library_cycles.py --dot GRAPH.dot

The first form configures SOURCE in a fresh temporary folder (the build tree
under test is left alone: a configure rewrites files that running tests read)
and reads the target graph that `cmake --graphviz` writes; the second reads a
graph already written. Exit code 0: no cycle; 1: the cycles, one line each,
the libraries of each in name order; 2: the graph could not be made or read.
"""

import argparse
import re
import subprocess
import sys
import tempfile

# The shapes CMake gives the libraries in its graph; executables and custom
# targets cannot sit in a cycle of libraries.
LIBRARY_SHAPES = {"octagon", "doubleoctagon", "tripleoctagon", "pentagon", "hexagon"}
NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]*)", shape = (\w+) \];$')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')


def read_graph(text):
    """The libraries and the links between them: {name: set of names it links}."""
    names = {}
    links = {}
    for line in text.splitlines():
        node = NODE.match(line)
        if node and node.group(3) in LIBRARY_SHAPES:
            names[node.group(1)] = node.group(2)
            links.setdefault(node.group(2), set())
            continue
        edge = EDGE.match(line)
        if edge and edge.group(1) in names and edge.group(2) in names:
            links[names[edge.group(1)]].add(names[edge.group(2)])
    return links


def find_cycles(links):
    """The strongly connected groups of more than one library, each sorted, in name order.

    Tarjan's algorithm, iterative so that a long chain of libraries cannot
    exhaust Python's recursion limit.
    """
    index = {}
    lowlink = {}
    on_stack = set()
    stack = []
    groups = []
    for root in sorted(links):
        if root in index:
            continue
        work = [(root, iter(sorted(links[root])))]
        index[root] = lowlink[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, targets = work[-1]
            target = next(targets, None)
            if target is not None:
                if target not in index:
                    index[target] = lowlink[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(links[target]))))
                elif target in on_stack:
                    lowlink[node] = min(lowlink[node], index[target])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                lowlink[parent] = min(lowlink[parent], lowlink[node])
            if lowlink[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def configure_graph(cmake, source, generator, definitions):
    with tempfile.TemporaryDirectory(prefix="library-cycles-") as folder:
        dot = f"{folder}/graph/targets.dot"
        command = [cmake, "-S", source, "-B", f"{folder}/build", f"--graphviz={dot}"]
        if generator:
            command += ["-G", generator]
        command += [f"-D{d}" for d in definitions]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stdout)
            raise RuntimeError(f"{cmake} ended with exit code {result.returncode}")
        with open(dot, encoding="utf-8") as f:
            return f.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dot")
    parser.add_argument("--cmake")
    parser.add_argument("--source")
    parser.add_argument("--generator")
    parser.add_argument("-D", dest="definitions", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        if args.dot:
            with open(args.dot, encoding="utf-8") as f:
                text = f.read()
        elif args.cmake and args.source:
            text = configure_graph(args.cmake, args.source, args.generator, args.definitions)
        else:
            parser.error("give --dot, or --cmake and --source")
    except (OSError, RuntimeError) as e:
        print(f"no target graph: {e}", file=sys.stderr)
        return 2
    links = read_graph(text)
    cycles = find_cycles(links)
    for group in cycles:
        print("libraries in a cycle: " + " <-> ".join(group))
    if not cycles:
        print(f"{len(links)} libraries, no cycle")
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
