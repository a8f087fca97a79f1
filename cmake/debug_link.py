#!/usr/bin/env python3
"""Writes the contents of a program's .gnu_debuglink section: the name of the
file that holds its debug sections, then the checksum of that file.

    debug_link.py DEBUG_FILE OUTPUT

A reader looks for the named file relative to the folder the program is in.
The name climbs to the root of the host from any folder and goes down to
DEBUG_FILE from there, so that a copy of the program (the installed copy a run
places inside a machine's folder) still finds the debug sections of the build
and its reports still name files and lines. A reader refuses a file whose
checksum differs, so a later build never lends its lines to an older copy.
"""

import os
import struct
import sys
import zlib

# Deeper than any folder a copy of the program is run from.
CLIMBS = 64


def main():
    debug_file, output = sys.argv[1:3]
    with open(debug_file, "rb") as debug:
        checksum = zlib.crc32(debug.read()) & 0xFFFFFFFF
    name = ("../" * CLIMBS + os.path.abspath(debug_file).lstrip("/")).encode() + b"\0"
    name += b"\0" * (-len(name) % 4)
    with open(output, "wb") as section:
        section.write(name + struct.pack("<I", checksum))


if __name__ == "__main__":
    main()
