#!/usr/bin/env python3
"""The summary of what a run of rescue changed on a machine: files put back,
replaced, saved to the backup folder, moved back or removed, attributes
changed, the state left for the next Windows start, and the files the
repair said it could not repair.

  repairsummary.py snapshot MACHINE > BEFORE.json
  repairsummary.py report MACHINE BEFORE.json AFTER.json MODE STATUS [TRACE [SCREEN]]

The same lines end scripts/demo.sh and rescue-image.
"""
import hashlib
import json
import os
import re
import sys

ATTR_NAME = "user.DOSATTRIB"
DRIVES = {"c": "C:", "floppy": "A:", "cd": "E:"}


def snapshot(root):
    """Every file below root: relative path -> [content digest, attributes]."""
    files = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            try:
                attr = os.getxattr(path, ATTR_NAME).decode().strip("\0")
            except OSError:
                attr = "0x20"
            digest = hashlib.sha1()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            files[os.path.relpath(path, root)] = [digest.hexdigest(), attr]
    return files


def dos_path(rel, drives=DRIVES):
    parts = rel.replace("\\", "/").split("/")
    return drives.get(parts[0], parts[0]) + "\\" + "\\".join(parts[1:])


def change_rows(before, after, drives=DRIVES):
    """(DOS path, what) for every file that differs; the work folder's
    scratch files are left out."""
    rows = []
    for rel in sorted(set(before) | set(after)):
        old, new = before.get(rel), after.get(rel)
        if old == new:
            continue
        path = dos_path(rel, drives)
        saved = "\\BACKUP\\" in path.upper()
        if "\\TMP\\" in path.upper():
            continue
        if old is None:
            what = "saved" if saved else "put back"
        elif new is None:
            what = "moved back" if saved else "removed"
        elif old[0] == new[0]:
            what = "attributes"
            path += "  (%s -> %s)" % (old[1], new[1])
        else:
            what = "replaced"
        rows.append((path, what))
    return rows


def setting_line(path, key):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return ""
    for line in text.replace("\r", "").split("\n"):
        if line.lower().startswith(key.lower() + "="):
            return line
    return ""


def not_repaired(screen_text, messages):
    """The count the repair showed with its message 451 ("Files that could
    not be repaired: %s"), in the wording of the machine's own message file;
    None when the screens never showed it."""
    line = setting_line(messages, "451")
    text = line.split("=", 1)[1].strip() if line else ""
    if "%s" not in text:
        return None
    head, tail = text.split("%s", 1)
    pattern = re.compile(re.escape(head.strip()) + r"\s*(\d+)" + re.escape(tail.strip()))
    found = pattern.findall(screen_text or "")
    return int(found[-1]) if found else None


def report(machine, before, after, mode, status, trace=(), screen_text="", drives=DRIVES,
           where=None):
    """The summary's lines."""
    lines = ["", "rescue %s run on %s (exit status %d)" % (mode, where or machine, status)]
    rows = change_rows(before, after, drives)
    for path, what in rows:
        lines.append("  %-12s %s" % (what, path))
    if not rows:
        lines.append("  nothing changed on disk")
    c = next((k for k, v in drives.items() if v == "C:"), "c")
    windows = os.path.join(machine, c, "WINDOWS")
    lines.append("  MEDICBOX.INI  %s" % (setting_line(os.path.join(windows, "MEDICBOX.INI"),
                                                      "EDiskUsed") or "(no EDiskUsed line)"))
    lines.append("  WIN.INI       %s" % (setting_line(os.path.join(windows, "WIN.INI"), "run")
                                         or "(no run= line)"))
    programs = [line[5:].split()[0].split("\\")[-1] for line in trace if line.startswith("exec ")]
    if programs:
        counts = {}
        for p in programs:
            counts[p.upper()] = counts.get(p.upper(), 0) + 1
        lines.append("  programs run  " + ", ".join("%s x%d" % (p, n) for p, n in counts.items()))
    lines.append("  restart       " + ("offered and accepted" if "restart" in trace
                                       else "not taken"))
    messages = _message_file(machine, c)
    failed = not_repaired(screen_text, messages) if messages else None
    if failed is not None:
        lines.append("  not repaired  %d file%s: the repair said so on its screen"
                     % (failed, "" if failed == 1 else "s"))
    return lines


TOP_LEFT, BOTTOM_LEFT, VERTICAL = "╔┌╓╒", "╚└╙╘", "║│"


def waiting_text(screen_text):
    """(number, first line of the box it waits in) of the last key-wait
    snapshot of a screen file in the virtual PC's format; None without one."""
    found = None
    rows, number = [], None
    for line in screen_text.splitlines() + ["--- end"]:
        if line.startswith("--- "):
            if number is not None and len(rows) >= 26:
                found = (number, _box_line(rows[1:26]))
            head = line[4:].split(":", 1)
            number = None
            if len(head) == 2 and head[0].startswith("screen ") and "key wait" in head[1]:
                number = int(head[0][7:]) if head[0][7:].isdigit() else None
            rows = []
        else:
            rows.append(line)
    return found


def _box_line(rows):
    top = left = -1
    for r, row in enumerate(rows):
        for c, ch in enumerate(row):
            if ch in TOP_LEFT:
                top, left = r, c
    for r in range(top + 1 if top >= 0 else 0, len(rows)):
        row = rows[r]
        if top >= 0 and len(row) > left and row[left] in BOTTOM_LEFT:
            break
        text = row[left + 1:] if top >= 0 else row
        for i, ch in enumerate(text):
            if top >= 0 and ch in VERTICAL:
                text = text[:i]
                break
        if text.strip():
            return text.strip()
    return ""


def _message_file(machine, c):
    """The machine's message file: EDISK\\STRINGRC.DAT in the product folder
    that MEDICBOX.INI names."""
    ini = os.path.join(machine, c, "WINDOWS", "MEDICBOX.INI")
    line = setting_line(ini, "MedicBoxDir")
    if not line or len(line.split("=", 1)[1].strip()) < 3:
        return None
    product = line.split("=", 1)[1].strip()[3:].replace("\\", "/")
    path = os.path.join(machine, c, *[p for p in product.split("/") if p], "EDISK", "STRINGRC.DAT")
    return path if os.path.isfile(path) else None


def _read_lines(path):
    if not path or not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def main(argv):
    if len(argv) == 2 and argv[0] == "snapshot":
        json.dump(snapshot(argv[1]), sys.stdout)
        return 0
    if 6 <= len(argv) <= 8 and argv[0] == "report":
        machine = argv[1]
        with open(argv[2]) as f:
            before = json.load(f)
        with open(argv[3]) as f:
            after = json.load(f)
        trace = _read_lines(argv[6] if len(argv) > 6 else None)
        screen = "\n".join(_read_lines(argv[7] if len(argv) > 7 else None))
        for line in report(machine, before, after, argv[4], int(argv[5]), trace, screen):
            print(line)
        return 0
    sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
