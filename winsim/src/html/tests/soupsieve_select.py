#!/usr/bin/python3
"""Answers CSS selectors on a page with soupsieve, the reference the engine's
selectors are checked against.

    soupsieve_select.py PAGE SELECTORS

For each line of SELECTORS, one line: the matching elements in document
order, separated by blanks, each as its id or, without one, as "<tag>"; or
"bad selector" when soupsieve refuses it.
"""
import sys

import bs4
import soupsieve


def main(page_path, selectors_path):
    with open(page_path, encoding="utf-8") as page:
        soup = bs4.BeautifulSoup(page.read(), "html.parser")
    with open(selectors_path, encoding="utf-8") as selectors:
        lines = selectors.read().splitlines()
    for selector in lines:
        try:
            found = soup.select(selector)
        except soupsieve.SelectorSyntaxError:
            print("bad selector")
            continue
        print(" ".join(e.get("id") or "<" + e.name + ">" for e in found))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
