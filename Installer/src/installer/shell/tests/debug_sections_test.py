#!/usr/bin/env python3
"""The installer program carries no debug sections of its own, and a copy of it
in another folder (as an install places it inside a machine) still names the
source file and line of its code, which the sanitizers' reports of that copy
need.

    debug_sections_test.py PROGRAM READELF NM ADDR2LINE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ENTRY = "_Z8wWinMainP11HINSTANCE__S0_Pwi"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def main():
    program, readelf, nm, addr2line = sys.argv[1:5]
    sections = re.findall(r"\]\s+(\S+)", run(readelf, "-S", "-W", program))
    carried = [name for name in sections if name.startswith(".debug_")]
    if carried:
        sys.exit(f"{program} carries its debug sections: {carried}")

    address = next((fields[0] for fields in (line.split() for line in run(nm, program).splitlines())
                    if len(fields) == 3 and fields[2] == ENTRY), None)
    if address is None:
        sys.exit(f"{program} names no {ENTRY}")
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "drive_c", "Program Files (x86)", "Installer", os.path.basename(program))
        os.makedirs(os.path.dirname(copy))
        shutil.copy2(program, copy)
        line = run(addr2line, "-e", copy, "0x" + address).strip()
    if not re.fullmatch(r".*/WinMain\.cpp:\d+", line):
        sys.exit(f"A copy of {program} names {line!r} for its entry, not its source line")


if __name__ == "__main__":
    main()
