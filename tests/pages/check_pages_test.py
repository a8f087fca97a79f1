#!/usr/bin/env python3
"""The page check fails, and names the fault, for a damaged copy of the pages.

    check_pages_test.py --winsim WINSIM --exe QUORVEL20_EXE

Takes the pages out of the executable once; each case damages a fresh copy,
runs check_pages.py on it and expects exit code 1 and every named line.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_pages  # noqa: E402


def replace(path, old, new):
    def change(folder):
        file = os.path.join(folder, path)
        with open(file, encoding="utf-8") as f:
            text = f.read()
        if old not in text:
            raise AssertionError(f"{path} holds no {old!r}")
        with open(file, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
    return change


def both(*changes):
    def change(folder):
        for c in changes:
            c(folder)
    return change


def remove(path):
    return lambda folder: os.remove(os.path.join(folder, path))


CORE_OPTION = '<option id="core-option" feature="core" checked="" disabled=""><span localize="">Core (View, Create)</span></option>'

# name, damage, lines the check must print
CASES = [
    ("RenamedCloseAndMovedHolder",
     both(replace("ui/popup-exit-setup.htm", 'id="close"', 'id="shut"'),
          replace("ui/main.htm", '<div id="frame-holder-1"></div>\n    </div>',
                  '</div>\n    <div id="frame-holder-1"></div>')),
     ['ui/popup-exit-setup.htm: nothing matches ".close-btn#close"',
      'ui/main.htm: nothing matches ".frame-container #frame-holder-1"']),
    ("NamedEntity", replace("ui/interrupted.htm", "<body>", "<body>&nbsp;"),
     ["ui/interrupted.htm: not well-formed"]),
    ("UnquotedValue", replace("ui/popup-force-close.htm", 'id="BtnCancel"', "id=BtnCancel"),
     ["ui/popup-force-close.htm: not well-formed"]),
    ("Script", replace("ui/interrupted.htm", "</body>", "<script>run()</script></body>"),
     ["ui/interrupted.htm: holds a script"]),
    ("Handler", replace("ui/interrupted.htm", 'id="finish"', 'id="finish" onclick="x()"'),
     ["ui/interrupted.htm: <button> has the handler onclick"]),
    ("Shorthand", replace("ui/interrupted.htm", 'id="finish"', '#finish=""'),
     ["ui/interrupted.htm: not well-formed"]),
    ("TwiceTheSameId", replace("ui/popup-silent.htm", 'id="try-again"', 'id="finish"'),
     ['ui/popup-silent.htm: id "finish" is used 2 times']),
    ("MissingImage", remove("ui/images/logo.svg"),
     ['ui/main.htm: src "images/logo.svg" names no file of the tree', "ui/images/logo.svg: missing from the resource tree"]),
    ("MissingFontInASheet", remove("ui/fonts/roboto-bold.ttf"),
     ['ui/styles/theme-colors.css: "../fonts/roboto-bold.ttf" names no file of the tree']),
    ("UnknownMessage", replace("ui/popup-exit-setup.htm", ">YES<", ">SURE<"),
     ['ui/popup-exit-setup.htm: [localize] text "SURE" is no message of the catalogue']),
    ("CoreOptionOutOfItsParent",
     both(replace("ui/custom-setup.htm", CORE_OPTION, ""),
          replace("ui/custom-setup.htm", '<option id="zenti-modules">', CORE_OPTION + '<option id="zenti-modules">')),
     ["ui/custom-setup.htm: the option tree differs from the options the code knows"]),
    ("FailureImageOnTheInterruptedPage",
     replace("ui/interrupted.htm", 'src="images/logo.svg"', 'src="images/main-icon.svg"'),
     ['ui/interrupted.htm: shows the failure image "images/main-icon.svg"']),
    ("NoMinimumSize", replace("ui/styles/interrupted.css", "html { min-width: 798px; min-height: 510px; }", ""),
     ["ui/interrupted.htm: declares no minimum width and height for html or body"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--winsim", required=True)
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    failed = []
    with tempfile.TemporaryDirectory() as work:
        good = os.path.join(work, "good")
        check_pages.extract(args.winsim, args.exe, good)
        if check_pages.Checker(good).run():
            failed.append("the pages as built fail the check")
        for name, damage, lines in CASES:
            copy = os.path.join(work, name)
            shutil.copytree(good, copy)
            damage(copy)
            result = subprocess.run([sys.executable, os.path.join(HERE, "check_pages.py"), "--folder", copy],
                                    capture_output=True, text=True)
            if result.returncode != 1:
                failed.append(f"{name}: exit code {result.returncode}, not 1")
            for line in lines:
                if not any(printed.startswith(line) for printed in result.stdout.splitlines()):
                    failed.append(f"{name}: no line {line!r} in\n{result.stdout}")
    for failure in failed:
        print(failure)
    print(f"{len(CASES)} damaged copies checked, {len(failed)} failure(s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
