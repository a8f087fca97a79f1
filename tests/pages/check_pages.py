#!/usr/bin/env python3
"""Checks the user interface that the installer carries as UI-DATA.

    check_pages.py --winsim WINSIM --exe QUORVEL20_EXE [--keep DIR]
    check_pages.py --folder DIR

The first form takes every UI-DATA resource out of the built executable
(`winsim rc list` and `winsim rc extract`) into a temporary folder (or DIR);
the second checks a folder laid out as the resources are (ui/..., l10n/...).

Rules: the files of the resource tree are there (scripts aside, and those
still pending); every page is well-formed XML; the elements that the code
binds are where the code looks for them (PAGE_SELECTORS, after includes are
expanded); pages use id and class attributes only (the engine's shorthand
"#id" and ".class" attributes are no XML), each id once; no script and no on... handler; every href, src, url() and @import
names a file of the tree; every [localize] text is a message of the French
catalogue; every page declares a minimum width and height for html or body; the pages
of a run that went well or was stopped show no image of a failure.
Each failure is one line "PAGE: what"; the exit code is 1 when any failed.
"""

import argparse
import gettext
import os
import re
import subprocess
import sys
import tempfile

from lxml import etree
from lxml.cssselect import CSSSelector

# The resource tree, less its scripts.
TREE = (
    [f"ui/{name}" for name in (
        "close-applications.htm critical-error-popup.htm custom-setup.htm error-details.html "
        "free-disk-space.htm interrupted.htm language-selection.htm main.htm modifing.htm "
        "modyfing-finished.htm popup-auto-update.htm popup-common-error.htm "
        "popup-continue-in-background.htm popup-continue-installing.htm popup-continue-modifying.htm "
        "popup-continue-removing.htm popup-continue-repairing.htm popup-exit-setup.htm "
        "popup-force-close.htm popup-interrupted.htm popup-silent.htm popup-testing.htm proxy.htm "
        "remover.htm removing-finished.htm removing-start.htm removing.htm repairing-finished.htm "
        "repairing.htm splash.htm uninstall-welcome.htm welcome.htm").split()]
    + [f"ui/styles/{name}.css" for name in (
        "close components critical-error-popup custom-options disk-space error finished interrupted "
        "license loader main-unistall main my-v-scrollbar overlay popup-error popup-install-complete "
        "popup-silent proxy remover repairing splash theme-colors uninstall-offer uninstall-welcome "
        "welcome").split()]
    + [f"ui/images/{name}.svg" for name in (
        "arrow-red-left arrow-white-left arrow-white-right border-grey browse-btn checkbox-checked "
        "checkbox-default checkbox-mixed checkbox-normal-check checkbox-normal chrome-logo close "
        "disk-usage firefox logo-old logo main-icon microsoft-e microsoft-edge microsoft-explorer "
        "microsoft-out microsoft-pab microsoft-pp microsoft-w modify-checked modify-normal proxy "
        "remove-checked remove-normal repair-checked repair-normal triangle-rotate triangle "
        "welcome-img").split()]
    + [f"ui/images/{name}.png" for name in "installer loader-220 uninstall-offer".split()]
    + [f"ui/images/scroll-identity/{name}.png" for name in (
        "sb-scroll-back sb-v-scroll-bg-hover sb-v-scroll-bg-press sb-v-scroll-bg").split()]
    + [f"ui/fonts/{name}.ttf" for name in (
        "poppins-bold poppins-medium roboto-bold roboto-italic roboto-light roboto-regular").split()]
    + [f"l10n/{name}.mo" for name in "de en es fr it ja pt ru uk".split()]
    + ["l10n/_l10n_config.xml"]
)

# Files of the tree that later work adds; each leaves this list when it lands.
PENDING = set(
    [f"ui/styles/{name}.css" for name in (
        "popup-install-complete "
        "uninstall-offer").split()]
    + [f"ui/images/{name}.svg" for name in (
        "arrow-red-left arrow-white-left arrow-white-right border-grey "
        "checkbox-default checkbox-normal-check chrome-logo "
        "logo-old microsoft-edge "
        "modify-checked modify-normal "
        "remove-checked remove-normal repair-checked repair-normal triangle-rotate triangle").split()]
    + [f"ui/images/{name}.png" for name in "installer loader-220 uninstall-offer".split()]
    + [f"ui/images/scroll-identity/{name}.png" for name in (
        "sb-scroll-back sb-v-scroll-bg-hover sb-v-scroll-bg-press sb-v-scroll-bg").split()]
)

CONFIRMATION = ["#no", "#yes", ".close-btn#close"]
BALLOON = ["body[view-state]", "#progress-text", ".minimize-btn#minimize", ".close-btn#close",
           "#error-details", "#try-again", "#finish"]

# The elements each page's code binds: every selector must match.
PAGE_SELECTORS = {
    "ui/main.htm": ["title", "body[role]", ".overlay", ".main-container .close-btn#close",
                    ".main-container .minimize-btn#minimize", ".frame-container #frame-holder-1"],
    "ui/popup-common-error.htm": ["body > .popup", "#message", ".close-btn#close", ".minimize-btn"],
    "ui/popup-continue-installing.htm": CONFIRMATION,
    "ui/popup-continue-in-background.htm": CONFIRMATION,
    "ui/popup-continue-removing.htm": CONFIRMATION,
    "ui/popup-continue-modifying.htm": CONFIRMATION,
    "ui/popup-continue-repairing.htm": CONFIRMATION,
    "ui/popup-exit-setup.htm": CONFIRMATION,
    "ui/popup-force-close.htm": [".close-btn", "#BtnCancel", "#BtnClose"],
    "ui/popup-silent.htm": BALLOON,
    "ui/popup-auto-update.htm": BALLOON,
    "ui/popup-interrupted.htm": [".minimize-btn#minimize", ".close-btn", "#finish"],
    "ui/interrupted.htm": ["#finish"],
    "ui/custom-setup.htm": [".shortcuts-wrap #desktop-shortcut", ".shortcuts-wrap #quickLaunch-shortcut",
                            "select[type=tree][multiple=checks] > option#main-app-option[module=main]",
                            "#edit-option[module=edit]", "#ocr-option[module=ocr]",
                            "select#language-select > option[value='7']", "a#proxy-settings", "a#disk-usage",
                            "button#back", "button#next", "option > span[localize]"],
    "ui/welcome.htm": ["body[mode]", "#Next", ".folder-path #browse-button", ".folder-path #path",
                       "#destination-caption", "#advanced_options", "[localize] > a#EULA", "[localize] > a#Privacy",
                       "p#install-title", "p#update-title"],
    "ui/free-disk-space.htm": [".table-container", "button#back"],
    "ui/language-selection.htm": ["select#language-select > option[value='0']"],
    "ui/proxy.htm": ["input#use-proxy", "input#proxy-auth", "#div-ip > #ip-adress-h", "#div-ip > input#ip-adress",
                     "#div-port > #port-h", "#div-port > input#port", "#div-user > #username-h",
                     "#div-user > input#username", "#div-pass > #pass-h", "#div-pass > input#pass[type=password]",
                     "#get-proxy-settings", "#test-proxy-settings", "#next", "#back"],
    "ui/error-details.html": ["ul.errors-list > li > span.error-text#main", "ul.errors-list > li > span.error-text#edit",
                              "ul.errors-list > li > span.error-text#ocr",
                              "ul.errors-list > li > span.error-text#ocr-tess", "#next"],
    "ui/modyfing-finished.htm": ["#run"],
    "ui/repairing-finished.htm": ["#run"],
    "ui/removing-start.htm": ["#back", "#next"],
    "ui/popup-testing.htm": ["#testing-text", ".loader-view #progress", ".test-failed", ".test-success",
                             ".close-btn", "button#close"],
    "ui/removing.htm": ["#status", "#progress", "#cancel"],
    "ui/removing-finished.htm": ["#finish"],
    "ui/uninstall-welcome.htm": ["#repair", "#modify", "#remove"],
    "ui/modifing.htm": ["#status", "#progress", "#cancel"],
    "ui/repairing.htm": ["#status", "#progress", "#cancel"],
    "ui/splash.htm": ["#progress"],
    "ui/remover.htm": [".table-container > .check-wrap", ".table-container > .border.border-bottom",
                       "#next-btn"],
    "ui/close-applications.htm": ["body[viewState]", ".header-text[status=install]", ".header-text[status=repair]",
                                  ".header-text[status=remove]", "#mainapp", "#tesselapp", "#Explorer", "#MSWord",
                                  "#MSExcel", "#MSPowerPoint", "#MSPublisher", "#MSOutlook", "#Firefox",
                                  "input#atomatically-close[type=checkbox][checked]", "button#back", "button#next",
                                  ".wrapper-loader > #loader"],
    "ui/critical-error-popup.htm": ["textarea#descriptions", "#placeholder", "#send-report", "#not-send-report",
                                    ".close-btn"],
}

# The pages of a run that went well, or that the user stopped, and the last
# question before a removal: none shows the image of a failure.
FAILURE_IMAGES = {"ui/images/main-icon.svg", "ui/images/alert.svg"}
CALM_PAGES = {"ui/interrupted.htm", "ui/modyfing-finished.htm", "ui/repairing-finished.htm",
              "ui/removing-start.htm", "ui/removing-finished.htm"}

# The option tree of custom-setup.htm: each option's id, its module, feature
# and property attributes and the id of the option it sits in.
OPTION_TREE = [
    ("main-app-option", "main", None, None, None),
    ("core-option", None, "core", None, "main-app-option"),
    ("convert-option", None, "convert", None, "main-app-option"),
    ("windows-explorer-option", None, None, None, "main-app-option"),
    ("windows-explorer-preview", None, "win-explorer-preview", "win-explorer-preview", "windows-explorer-option"),
    ("windows-shell-integration", None, "shell-context-menu", "shell-context-menu", "windows-explorer-option"),
    ("win-explorer-thumbnail-option", None, "win-explorer-thumbnail", "win-explorer-thumbnail",
     "windows-explorer-option"),
    ("virtual-drives-option", None, None, "virtual-drives", "main-app-option"),
    ("one-drive-option", None, None, "one-drive", "virtual-drives-option"),
    ("dropbox-option", None, None, "dropbox", "virtual-drives-option"),
    ("box-option", None, None, "box", "virtual-drives-option"),
    ("google-drive-option", None, None, "google-drive", "virtual-drives-option"),
    ("ms-office-integration-parent", None, "ms-office-add-ins", None, "main-app-option"),
    ("word-integration-option", None, "ms-word-tessel", None, "ms-office-integration-parent"),
    ("excel-integration-option", None, "ms-excel-tessel", None, "ms-office-integration-parent"),
    ("powerpoint-integration-option", None, "ms-power-point-tessel", None, "ms-office-integration-parent"),
    ("publisher-integration-option", None, "ms-publisher-tessel", None, "ms-office-integration-parent"),
    ("outlook-integration-option", None, "ms-outlook-tessel", None, "ms-office-integration-parent"),
    ("internet-browser-integration-parent", None, "internet-browser-tessels", None, "main-app-option"),
    ("ie-create-plugin-option", None, "ie-tessel", None, "internet-browser-integration-parent"),
    ("ie-preview-plugin-option", None, "ie-preview", "ie-preview", "internet-browser-integration-parent"),
    ("firefox-create-plugin-option", None, "firefox-tessel", None, "internet-browser-integration-parent"),
    ("connects-option", None, None, "connects", "main-app-option"),
    ("sharepoint-option", None, None, "sharepoint", "connects-option"),
    ("evernote-option", None, None, "evernote", "connects-option"),
    ("send-to-option", None, None, "send-to", "connects-option"),
    ("one-note-option", None, None, "one-note", "connects-option"),
    ("zenti-modules", None, None, None, None),
    ("edit-option", "edit", None, None, "zenti-modules"),
    ("ocr-option", "ocr", None, None, "zenti-modules"),
]
OPTION_TREE_PAGE = "ui/custom-setup.htm"

PAGE_SUFFIXES = (".htm", ".html")
CSS_REFERENCE = re.compile(r"""url\(\s*['"]?([^'")\s]+)['"]?\s*\)|@import\s+['"]([^'"]+)['"]""")
CSS_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def is_local(address):
    return address and not re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", address) and not address.startswith("#")


def resolve(base_file, address):
    """The tree path that `address` names from `base_file`, or None outside the tree."""
    address = address.split("#")[0].split("?")[0]
    if address.startswith("/"):
        path = os.path.normpath(address.lstrip("/"))
    else:
        path = os.path.normpath(os.path.join(os.path.dirname(base_file), address))
    path = path.replace(os.sep, "/")
    return None if path.startswith("..") else path


class Checker:
    def __init__(self, folder):
        self.folder = folder
        self.failures = []
        self.files = set()
        for root, _, names in os.walk(folder):
            for name in names:
                self.files.add(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
        self.messages = self.catalogue("l10n/fr.mo")

    def fail(self, where, what):
        self.failures.append(f"{where}: {what}")

    def read(self, path):
        with open(os.path.join(self.folder, path), "rb") as f:
            return f.read()

    def catalogue(self, path):
        if path not in self.files:
            self.fail(path, "missing, so no [localize] text can be checked")
            return set()
        with open(os.path.join(self.folder, path), "rb") as f:
            return {key for key in gettext.GNUTranslations(f)._catalog if isinstance(key, str) and key}

    def check_tree(self):
        for path in TREE:
            if path in PENDING:
                if path in self.files:
                    self.fail(path, "is there: take it off the pending list")
            elif path not in self.files:
                self.fail(path, "missing from the resource tree")

    def parse(self, page):
        parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
        try:
            return etree.fromstring(self.read(page), parser)
        except etree.XMLSyntaxError as e:
            self.fail(page, f"not well-formed: {e}")
            return None

    def expand_includes(self, page, root, seen=()):
        for include in root.iter("include"):
            src = include.get("src", "")
            target = resolve(page, src)
            if target not in self.files or target in seen:
                self.fail(page, f"include \"{src}\" names no page of the tree")
                continue
            included = self.parse(target)
            if included is None:
                continue
            self.expand_includes(target, included, seen + (page,))
            body = included.find("body")
            parts = list(body) if body is not None else [included]
            parent = include.getparent()
            at = parent.index(include)
            parent.remove(include)
            for offset, part in enumerate(parts):
                parent.insert(at + offset, part)

    def sheets_of(self, page, root):
        sheets, texts = [], []
        for link in root.iter("link"):
            if link.get("rel") == "stylesheet":
                path = resolve(page, link.get("href", ""))
                if path in self.files:
                    sheets.append(path)
        for style in root.iter("style"):
            texts.append((page, style.text or ""))
        done = []
        while sheets:
            sheet = sheets.pop(0)
            if sheet in done:
                continue
            done.append(sheet)
            text = CSS_COMMENT.sub("", self.read(sheet).decode("utf-8", "replace"))
            texts.append((sheet, text))
            for match in CSS_REFERENCE.finditer(text):
                if match.group(2):
                    imported = resolve(sheet, match.group(2))
                    if imported in self.files:
                        sheets.append(imported)
        return texts

    def check_css_references(self, sheet, text):
        for match in CSS_REFERENCE.finditer(CSS_COMMENT.sub("", text)):
            address = match.group(1) or match.group(2)
            if is_local(address) and resolve(sheet, address) not in self.files:
                self.fail(sheet, f"\"{address}\" names no file of the tree")

    def check_page(self, page):
        root = self.parse(page)
        if root is None:
            return
        self.expand_includes(page, root)
        ids = {}
        for element in root.iter():
            if not isinstance(element.tag, str):
                continue
            if element.tag == "script":
                self.fail(page, "holds a script")
            for name, value in element.attrib.items():
                if name.startswith("on"):
                    self.fail(page, f"<{element.tag}> has the handler {name}")
                if name in ("href", "src") and is_local(value) and resolve(page, value) not in self.files:
                    self.fail(page, f"{name} \"{value}\" names no file of the tree")
                if name == "src" and page in CALM_PAGES and is_local(value) and resolve(page, value) in FAILURE_IMAGES:
                    self.fail(page, f"shows the failure image \"{value}\"")
                if name == "style":
                    self.check_css_references(page, value)
            if element.get("id"):
                ids.setdefault(element.get("id"), []).append(element.tag)
            if element.get("localize") is not None:
                key = (element.text or "") + "".join(
                    etree.tostring(child, encoding="unicode", with_tail=True) for child in element)
                # The engine keeps the text as written, where a quote may stand as &quot;.
                written = "".join(part if part.startswith("<") else part.replace('"', "&quot;")
                                  for part in re.split(r"(<[^>]*>)", key))
                if key not in self.messages and written not in self.messages:
                    self.fail(page, f"[localize] text \"{key}\" is no message of the catalogue")
        for name, tags in ids.items():
            if len(tags) > 1:
                self.fail(page, f"id \"{name}\" is used {len(tags)} times")
        if page == OPTION_TREE_PAGE:
            self.check_option_tree(page, root)
        for selector in PAGE_SELECTORS.get(page, []):
            if not CSSSelector(selector)(root):
                self.fail(page, f"nothing matches \"{selector}\"")
        sheets = self.sheets_of(page, root)
        if not self.declares_minimum(root, sheets):
            self.fail(page, "declares no minimum width and height for html or body")

    def check_option_tree(self, page, root):
        found = []
        for option in root.iter("option"):
            parent = option.getparent()
            if parent.tag != "option" and not any(a.tag == "select" and a.get("type") == "tree" for a in option.iterancestors()):
                continue
            found.append((option.get("id"), option.get("module"), option.get("feature"), option.get("property"),
                          parent.get("id") if parent.tag == "option" else None))
        if found != OPTION_TREE:
            wrong = [row for row in found if row not in OPTION_TREE] + [row for row in OPTION_TREE if row not in found]
            self.fail(page, f"the option tree differs from the options the code knows: {wrong[:3]}")

    @staticmethod
    def declares_minimum(root, sheets):
        found = set()
        for element in [root] + list(root.iter("body")):
            style = element.get("style", "")
            for prop in ("min-width", "min-height"):
                if re.search(rf"(^|;)\s*{prop}\s*:", style):
                    found.add(prop)
        rule = re.compile(r"([^{}]+)\{([^{}]*)\}")
        for _, text in sheets:
            for selectors, body in rule.findall(CSS_COMMENT.sub("", text)):
                names = [s.strip() for s in selectors.split(",")]
                if not any(n in ("html", "body") for n in names):
                    continue
                for prop in ("min-width", "min-height"):
                    if re.search(rf"(^|;|\s){prop}\s*:", body):
                        found.add(prop)
        return found == {"min-width", "min-height"}

    def run(self):
        self.check_tree()
        for path in sorted(self.files):
            if path.endswith(PAGE_SUFFIXES):
                self.check_page(path)
            elif path.endswith(".css"):
                self.check_css_references(path, self.read(path).decode("utf-8", "replace"))
        for page in PAGE_SELECTORS:
            if page not in self.files:
                self.fail(page, "missing, so its selectors cannot match")
        return self.failures


def extract(winsim, exe, folder):
    listing = subprocess.run([winsim, "rc", "list", exe], check=True, capture_output=True, text=True).stdout
    pairs = []
    for line in listing.splitlines():
        key = line.rsplit(" ", 1)[0]
        if not key.upper().startswith("UI-DATA/"):
            continue
        # Resource names keep no letter case; the tree's names are lower case.
        name = key.split("/", 1)[1].rsplit("/", 1)[0].lower()
        target = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        pairs += [key, target]
    if not pairs:
        raise SystemExit(f"{exe} carries no UI-DATA")
    # One run writes every page: a start of the tool costs more than the pages it writes.
    subprocess.run([winsim, "rc", "extract", exe, *pairs], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--winsim")
    parser.add_argument("--exe")
    parser.add_argument("--keep", help="folder to extract into (kept)")
    parser.add_argument("--folder", help="check this folder instead of an executable")
    args = parser.parse_args()
    if args.folder:
        failures = Checker(args.folder).run()
    elif args.winsim and args.exe:
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            extract(args.winsim, args.exe, args.keep)
            failures = Checker(args.keep).run()
        else:
            with tempfile.TemporaryDirectory() as folder:
                extract(args.winsim, args.exe, folder)
                failures = Checker(folder).run()
    else:
        parser.error("give --folder, or --winsim and --exe")
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failure(s)" if failures else "pages checked: no failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
