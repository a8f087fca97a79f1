#!/usr/bin/env python3
"""Fails, naming each cycle, when the project's libraries link each other in a circle.

    check_library_cycles.py --cmake CMAKE --source SOURCE [--generator G]
                            --configuration NAME=VALUE[,NAME=VALUE...] ...
    check_library_cycles.py --dot GRAPH.dot

The first form configures SOURCE once per configuration, each in a fresh
temporary folder (the build tree under test is left alone: a configure
rewrites files that running tests read), side by side, and reads the target
graph that `cmake --graphviz` writes: a link made only under one option is in
that configuration's graph alone. The second reads a graph already written.
Exit code 0: no cycle; 1: the cycles, one line each, the libraries of each in
name order, after the configuration they were found in; 2: a graph could not
be made or read.
"""

import argparse
import concurrent.futures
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
            raise RuntimeError(f"{cmake} {' '.join(definitions)} ended with exit code {result.returncode}:\n"
                               + result.stdout)
        with open(dot, encoding="utf-8") as f:
            return f.read()


def configured_graphs(cmake, source, generator, configurations):
    """{configuration: graph text}, the configures run side by side."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(configurations)) as pool:
        futures = {c: pool.submit(configure_graph, cmake, source, generator, c.split(",")) for c in configurations}
        return {c: f.result() for c, f in futures.items()}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dot")
    parser.add_argument("--cmake")
    parser.add_argument("--source")
    parser.add_argument("--generator")
    parser.add_argument("--configuration", dest="configurations", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        if args.dot:
            with open(args.dot, encoding="utf-8") as f:
                graphs = {"": f.read()}
        elif args.cmake and args.source and args.configurations:
            graphs = configured_graphs(args.cmake, args.source, args.generator, args.configurations)
        else:
            parser.error("give --dot, or --cmake, --source and at least one --configuration")
    except (OSError, RuntimeError) as e:
        print(f"no target graph: {e}", file=sys.stderr)
        return 2
    found = False
    for configuration, text in graphs.items():
        where = f" ({configuration})" if configuration else ""
        links = read_graph(text)
        cycles = find_cycles(links)
        for group in cycles:
            print(f"libraries in a cycle{where}: " + " <-> ".join(group))
        if not cycles:
            print(f"{len(links)} libraries, no cycle{where}")
        found = found or bool(cycles)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
