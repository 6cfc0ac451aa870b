#!/usr/bin/env python3
"""Russian texts in the Windows installer's tables.

wixl writes the tables' strings in the database's code page, which it leaves unset, so every
non-ASCII text would arrive empty. So the installer is built in two steps:

  msi_texts.py hide IN.wxs OUT.wxs TEXTS.json   each attribute value with non-ASCII characters
                                                becomes a token, kept in TEXTS.json
  (wixl builds the installer from OUT.wxs)
  msi_texts.py show FILE.msi TEXTS.json         the database's code page becomes Windows-1251 and
                                                every table holding a token is imported again
                                                with the text in its place

Only table texts may be Russian: the summary information (Package) keeps ASCII.
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def hide(source, target, texts_file):
    texts = {}

    def token(match):
        value = match.group(2)
        if value.isascii():
            return match.group(0)
        key = "@@T%d@@" % len(texts)
        texts[key] = value
        return match.group(1) + key + match.group(3)

    with open(source, encoding="utf-8") as f:
        wxs = f.read()
    hidden = re.sub(r'(\w+=")([^"]*)(")', token, wxs)
    with open(target, "w", encoding="utf-8") as f:
        f.write(hidden)
    with open(texts_file, "w", encoding="utf-8") as f:
        json.dump(texts, f, ensure_ascii=False)


def show(msi, texts_file):
    with open(texts_file, encoding="utf-8") as f:
        texts = json.load(f)
    if not texts:
        return
    msi = os.path.abspath(msi)
    with tempfile.TemporaryDirectory() as work:
        codepage = os.path.join(work, "_ForceCodepage.idt")
        with open(codepage, "w", encoding="ascii", newline="") as f:
            f.write("\r\n\r\n1251\t_ForceCodepage\r\n")
        subprocess.run(["msibuild", msi, "-i", codepage], check=True)
        left = dict(texts)
        tables = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True, text=True).stdout.split()
        for table in tables:
            if table.startswith("_"):
                continue
            # Binary columns are written to files in a folder named after the table: in `work`.
            idt = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                                 cwd=work).stdout.decode("utf-8")
            if "@@T" not in idt:
                continue
            for key, value in texts.items():
                if key in idt:
                    idt = idt.replace(key, value)
                    left.pop(key, None)
            folder = os.path.join(work, "import", table)
            os.makedirs(folder)
            path = os.path.join(folder, table + ".idt")
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(idt)
            subprocess.run(["msibuild", msi, "-i", path], check=True)
        if left:
            sys.exit("msi_texts.py: texts not found in any table: " + ", ".join(left.values()))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "hide":
        hide(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "show":
        show(*sys.argv[2:])
    else:
        sys.exit(__doc__)
