"""A FAT file system inside a disk image someone else made, seen as DOS sees
it, unpacked into a host folder and changed back entry by entry.

The image may be a bare FAT12/16/32 file system or a hard disk with an MBR;
`locate` finds the file system and reads its boot sector. Everything that
touches the file system itself goes through mtools: `listing` reads every
directory with mdir and mattrib, `unpack` copies what DOS can see into a
host folder under the entries' short names (the 8.3 alias of a long-named
entry), `differences` tells what a program changed in that folder, and
`apply` makes the same changes in the image with mcopy, mdel, mattrib, mmd
and mrd, so that every entry the program did not touch keeps its bytes,
its long name and its place.
"""

import concurrent.futures
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import time

import dosimage
from dosimage import ImageError

SECTOR = 512
UNPACK_WORKERS = 4
FAT_TYPES = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E}
# The longest DOS path of an entry, as Windows 95 keeps them (MAX_PATH);
# a deeper tree is no drive Windows made, and is refused before it is read.
MAX_PATH = 260
# Names DOS takes for its devices, whatever the extension: no file of a
# FAT drive can be opened under them.
DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
           "LPT1", "LPT2", "LPT3"}
# The entry line of mdir: short name, extension, size or <DIR>, date, time
# and, after two blanks, the long name when there is one.
ENTRY_LINE = re.compile(r"^(.{8}) (.{3}) +(<DIR>|\d+) +(\S+) +(\S+)(?:  (.*?))? ?$")


# ----------------------------------------------------- finding the file system

def _boot_sector(sector):
    """The BPB of a FAT boot sector as a dict, or None when it is not one."""
    if len(sector) < SECTOR:
        return None
    (per_sector, per_cluster, reserved, fats, root_entries, total16, media,
     fat16) = struct.unpack_from("<HBHBHHBH", sector, 11)
    total32, fat32 = struct.unpack_from("<II", sector, 32)
    if per_sector not in (512, 1024, 2048, 4096) or per_cluster not in (1, 2, 4, 8, 16, 32, 64, 128):
        return None
    if reserved < 1 or fats not in (1, 2) or media < 0xF0:
        return None
    total = total16 or total32
    fat_sectors = fat16 or (fat32 if not root_entries else 0)
    if not total or not fat_sectors:
        return None
    root_sectors = -(-root_entries * 32 // per_sector)
    data_start = reserved + fats * fat_sectors + root_sectors
    if data_start >= total:
        return None
    clusters = (total - data_start) // per_cluster
    kind = "FAT12" if clusters < 4085 else "FAT16" if clusters < 65525 else "FAT32"
    if kind == "FAT32" and (fat16 or root_entries):
        return None
    label_at = 71 if kind == "FAT32" else 43
    return {"sector": per_sector, "cluster": per_cluster * per_sector, "kind": kind,
            "bytes": total * per_sector, "clusters": clusters,
            "geometry": (struct.unpack_from("<H", sector, 26)[0],
                         struct.unpack_from("<H", sector, 24)[0]),
            "boot_label": sector[label_at:label_at + 11].decode("latin-1").rstrip()}


def locate(image, partition=None):
    """Where the FAT file system of an image lies: a dict with "offset",
    "bytes" (the file system's length) and the boot sector's fields.
    partition (1-4) names an MBR entry; without it a bare file system is
    taken as it is, else the first FAT partition."""
    try:
        size = os.path.getsize(image)
        with open(image, "rb") as f:
            first = f.read(SECTOR)
            def at(offset):
                f.seek(offset)
                return _boot_sector(f.read(SECTOR))
            if partition is None:
                bare = _boot_sector(first)
                if bare is not None:
                    return _fits(image, dict(bare, offset=0, partition=None), size)
            if len(first) < SECTOR or first[510:512] != b"\x55\xAA":
                raise ImageError("%s: neither a FAT file system nor a disk with a partition table"
                                 % image)
            entries = []
            for n in range(4):
                status, kind, start, count = struct.unpack_from("<B3xB3xII", first, 446 + 16 * n)
                entries.append((n + 1, status, kind, start, count))
            if partition is not None:
                chosen = [e for e in entries if e[0] == partition and e[2]]
                if not chosen:
                    raise ImageError("%s: the partition table has no partition %d"
                                     % (image, partition))
            else:
                chosen = [e for e in entries if e[2] in FAT_TYPES]
                if not chosen:
                    raise ImageError("%s: the partition table holds no FAT partition" % image)
            number, _, kind, start, count = chosen[0]
            bpb = at(start * SECTOR)
            if bpb is None:
                raise ImageError("%s: partition %d (type %02Xh) holds no FAT file system"
                                 % (image, number, kind))
            if bpb["bytes"] > count * SECTOR:
                raise ImageError("%s: partition %d: the file system is larger than its partition"
                                 % (image, number))
            return _fits(image, dict(bpb, offset=start * SECTOR, partition=number), size)
    except OSError as e:
        raise ImageError("%s: %s" % (image, e.strerror))


def _fits(image, fs, size):
    if fs["offset"] + fs["bytes"] > size:
        raise ImageError("%s: the file system runs %d bytes past the end of the image"
                         % (image, fs["offset"] + fs["bytes"] - size))
    return fs


def label(target):
    """The volume label of the root directory, as mlabel shows it ('' for none)."""
    text = dosimage.run(["mlabel", "-s", "-i", target, "::"]).strip()
    return "" if "has no label" in text else text.split(" is ", 1)[-1].strip()


def check(path, what):
    """fsck.fat -n on a file that holds a FAT file system; ImageError with
    the first lines of what it found when it finds anything."""
    try:
        done = subprocess.run(["fsck.fat", "-n", path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
    except FileNotFoundError:
        raise ImageError("fsck.fat is not installed (scripts/setup.sh installs dosfstools)")
    except subprocess.TimeoutExpired:
        raise ImageError("%s: fsck.fat took longer than 600 s" % what)
    text = done.stdout.decode(errors="replace")
    lines = [line for line in text.splitlines()[1:] if line.strip()
             and not line.startswith(("Checking", "Reclaiming", "Leaving", "Starting check"))
             and not re.match(r"^\S+: \d+ files, \d+/\d+ clusters$", line)]
    if done.returncode != 0 or lines:
        shown = "; ".join(line.strip()[:120] for line in lines[:3])
        raise ImageError("%s: fsck.fat -n finds errors: %s%s"
                         % (what, shown or "status %d" % done.returncode,
                            " (and more)" if len(lines) > 3 else ""))


# ---------------------------------------------------------------- listing

class Listing(dict):
    """DOS path -> Entry; left_out: the folders of which an entry was left
    out for its name."""

    def __init__(self):
        super().__init__()
        self.left_out = set()


class Entry:
    """One directory entry as DOS sees it: its DOS path ("DIR/FILE.TXT",
    short names in upper case), the path mtools shows (long names), size,
    attribute byte, and the long name when it has one."""

    __slots__ = ("dos", "shown", "is_dir", "size", "attributes", "long")

    def __init__(self, dos, shown, is_dir, size, long):
        self.dos, self.shown, self.is_dir, self.size, self.long = dos, shown, is_dir, size, long
        self.attributes = 0x10 if is_dir else 0x20


def _short_name(line_name, ext):
    name, ext = line_name.rstrip(), ext.rstrip()
    return name + ("." + ext if ext else "")


def listing(target, warn):
    """Every entry of the file system that DOS can reach: DOS path ->
    Entry, parents before children. Entries whose short name no DOS can hold
    in a host folder (blanks, characters outside DOS's set) are left out with
    a warning, with everything under them; they stay as they are."""
    entries = Listing()
    if not dosimage.run(["mdir", "-b", "-a", "-i", target, "::/"]).strip():
        return entries  # an empty drive, which mdir -/ calls not found
    by_shown = {"::/": ""}
    skipped = set()
    current = current_shown = None
    for line in _lines(["mdir", "-/", "-a", "-i", target, "::/"]):
        if line.startswith("Directory for "):
            current_shown = line[len("Directory for "):].rstrip()
            current = by_shown.pop(current_shown, None)
            if current is None and current_shown not in skipped:
                # A directory listed twice, or one no entry leads to: a tree
                # that contains itself.
                raise ImageError("the directory %s is reached by more than one path "
                                 "(a directory that contains itself?)" % _short(current_shown))
            continue
        match = ENTRY_LINE.match(line) if current_shown is not None else None
        if match is None:
            continue
        name_field, ext_field, size, _, _, long = match.groups()
        short = _short_name(name_field, ext_field)
        if short in (".", ".."):
            continue
        is_dir = size == "<DIR>"
        shown = current_shown.rstrip("/") + "/" + (long or short)
        if current is None:
            if is_dir:
                skipped.add(shown)
            continue
        dos_name = dosimage.dos_name(short)
        if dos_name is not None and dos_name.partition(".")[0] in DEVICES:
            dos_name = None
        if dos_name is None:
            warn("%s is left as it is: its short name \"%s\" is not one DOS can use"
                 % (_short(shown), short))
            entries.left_out.add(current)
            if is_dir:
                skipped.add(shown)
            continue
        dos = (current + "/" if current else "") + dos_name
        if len(dos) + 3 > MAX_PATH:
            raise ImageError("the tree is deeper than any Windows 95 drive (a folder that "
                             "contains itself, or a path of more than %d characters): %s"
                             % (MAX_PATH, _short(dos)))
        if dos in entries:
            raise ImageError("%s is listed twice (a folder that contains itself?)" % _short(dos))
        entries[dos] = Entry(dos, shown, is_dir, 0 if is_dir else int(size), long)
        if is_dir:
            if shown in by_shown:
                raise ImageError("the directory %s is reached by more than one path"
                                 % _short(shown))
            by_shown[shown] = dos
    _read_attributes(target, entries)
    return entries


def _lines(args):
    """The output lines of a listing tool as they come, so that a listing
    that never ends (a directory that holds its own parent) is stopped by
    the checks of its reader; ImageError when the tool fails."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, env=dosimage._env())
    finished = False
    try:
        for raw in process.stdout:
            yield raw.decode(errors="replace").rstrip("\n")
        finished = True
    finally:
        if not finished:
            process.kill()
        process.stdout.close()
        error = process.stderr.read().decode(errors="replace").strip()
        process.stderr.close()
        status = process.wait()
    if status != 0:
        raise ImageError("%s failed: %s" % (args[0], error[:300]))


def _short(path, width=60):
    """A path shortened for a message: its start and its end."""
    path = path.replace("::/", "").replace("/", "\\")
    return path if len(path) <= width else path[:20] + "..." + path[-(width - 23):]


def _read_attributes(target, entries):
    if not entries:
        return          # mattrib fails on an empty drive
    shown = {e.shown: e for e in entries.values()}
    text = dosimage.run(["mattrib", "-/", "-X", "-i", target, "::/"])
    for line in text.splitlines():
        at = line.find("::/")
        if at < 0:
            continue
        entry = shown.get(line[at:].rstrip("/"))
        if entry is None:
            continue
        value = 0
        for letter, bit in (("R", 1), ("H", 2), ("S", 4), ("D", 0x10), ("A", 0x20)):
            if letter in line[:at]:
                value |= bit
        entry.attributes = value | (0x10 if entry.is_dir else 0)


# --------------------------------------------------------------- unpacking

def _stat_key(st):
    """What tells a later look that an entry is the one it was: the kernel
    sets the change time anew at every write, rename, removal or attribute
    change of an entry (and of a folder at every name made or taken out in
    it), and no program can set it back."""
    return (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _normal_attributes(value, is_dir):
    """The attribute byte as host_attributes gives it back once stored."""
    return value | 0x10 if is_dir else value & ~0x18 & 0xFF


def unpack(target, entries, root, stop=None):
    """Copies every entry into the empty host folder root under its DOS
    path, with its attributes in user.DOSATTRIB and its date; returns the
    host state of root and of every entry below it, for changed_tree.
    stop (a dosimage.Stop) ends the copying from another thread."""
    dirs = {"": []}
    for dos, e in entries.items():
        if e.is_dir:
            os.mkdir(os.path.join(root, dos))
            dirs[dos] = []
        else:
            dirs[dos.rpartition("/")[0]].append(dos)
    plain = set(dirs) - entries.left_out
    for dos, e in entries.items():
        if e.long is not None or e.shown.rpartition("/")[2] != dos.rpartition("/")[2]:
            plain.discard(dos.rpartition("/")[0])
    # The folders are copied side by side: the time goes into making the
    # host files, which several processes do faster than one.
    with concurrent.futures.ThreadPoolExecutor(UNPACK_WORKERS) as pool:
        jobs = [pool.submit(_unpack_folder, target, parent, files, parent in plain,
                            os.path.join(root, parent) + "/", stop)
                for parent, files in dirs.items() if files]
        for job in jobs:
            job.result()
    state = {}
    for dos, e in entries.items():
        path = os.path.join(root, dos)
        # The files and folders are new: no attribute is stored on them yet.
        if e.attributes != (0x10 if e.is_dir else 0x20):
            dosimage.set_host_attributes(path, e.attributes, e.is_dir)
        # Taken after the entry's last change here; a child's attributes
        # do not touch its folder.
        state[dos] = _stat_key(os.lstat(path))
    state[""] = _stat_key(os.lstat(root))
    _let_clock_pass(os.path.dirname(os.path.abspath(root)), state)
    return state


def _let_clock_pass(folder, state):
    """Waits until the change time the kernel gives on the file system of
    folder is past every one in state: the file system's clock may tick in
    steps of milliseconds, and a change made within the step of the last
    unpacking would otherwise keep the time it saw."""
    newest = max(key[3] for key in state.values())
    # A file of its own (the folder may be shared, such as /tmp).
    fd, probe = tempfile.mkstemp(prefix=".clock-", dir=folder)
    try:
        # A clock set back while the drive was unpacked is not waited for
        # (then only a change within the same clock step could go unseen).
        for _ in range(1000):
            os.write(fd, b"t")
            if os.fstat(fd).st_ctime_ns > newest:
                return
            time.sleep(0.001)
    finally:
        os.close(fd)
        os.unlink(probe)


def _unpack_folder(target, parent, files, plain, dest, stop):
    if plain:
        # Every entry of the folder is a plain short name: one wildcard copy,
        # which reads the folder once (naming each file looks it up from the
        # root again). The host names then are the DOS names; what else
        # came is taken out again.
        dosimage.run(["mcopy", "-n", "-m", "-i", target,
                      "::/%s*" % (parent + "/" if parent else ""), dest], stop=stop)
        found = {n for n in os.listdir(dest) if not os.path.isdir(os.path.join(dest, n))}
        wanted = {f.rpartition("/")[2] for f in files}
        if found == wanted:
            return
        for name in found - wanted:
            os.unlink(os.path.join(dest, name))
        files = [f for f in files if f.rpartition("/")[2] not in found]
    for batch in dosimage._batches(files):
        dosimage.run(["mcopy", "-n", "-m", "-i", target] + ["::/" + d for d in batch] + [dest],
                     stop=stop)


def host_tree(root):
    """What DOS sees of a host folder now: DOS path -> (is dir, attributes,
    host path), every folder read and every file looked at."""
    return changed_tree(root, {}, {})[0]


def changed_tree(root, entries, state):
    """host_tree of a folder unpacked from entries with the state unpack
    returned, and the DOS paths of the files and folders made or changed
    since (of a folder: its attributes or the names in it). Only
    what moved is read again: a folder whose state is the same holds the
    names it held (making, removing or renaming a name changes the folder's
    change time), and a file whose state is the same holds its bytes and
    attributes. With no state every folder is read and every file counts
    as changed."""
    out, moved = {}, set()
    children = {}
    for dos, e in entries.items():
        children.setdefault(dos.rpartition("/")[0], []).append((dos.rpartition("/")[2], e.is_dir))

    def walk(host, dos_dir, st):
        same = state.get(dos_dir) == _stat_key(st)
        if same:
            names = [(name, name, is_dir) for name, is_dir in children.get(dos_dir, [])]
        else:
            names = dosimage.dos_entries(host)
        host += "/"
        for name, host_name, is_dir in names:
            path = host + host_name
            dos = (dos_dir + "/" if dos_dir else "") + name
            try:
                child = os.lstat(path)
            except FileNotFoundError:
                raise ImageError("%s changed while it was read" % host)
            if stat.S_ISLNK(child.st_mode):
                raise ImageError("%s is a symbolic link" % path)
            if state.get(dos) == _stat_key(child):
                value = _normal_attributes(entries[dos].attributes, is_dir)
            else:
                value = dosimage.host_attributes(path, is_dir)
                moved.add(dos)
            out[dos] = (is_dir, value, path)
            if is_dir:
                walk(path, dos, child)
    walk(root, "", os.lstat(root))
    return out, moved


# ------------------------------------------------------------- differences

class Changes:
    """What a run changed in an unpacked folder, in DOS paths."""

    def __init__(self):
        self.made_dirs = []      # parents first
        self.removed_dirs = []   # children first
        self.written = []        # files made or whose bytes changed: (dos, host path)
        self.deleted = []        # files
        self.attributes = {}     # dos -> new attribute byte (files and dirs)

    def empty(self):
        return not (self.made_dirs or self.removed_dirs or self.written or self.deleted
                    or self.attributes)


def differences(target, entries, state, root, scratch):
    """Compares the folder with the listing it was unpacked from. A file
    whose host state moved is compared byte for byte with the image's copy
    (fetched into scratch), so a file written again with the same bytes is
    no change."""
    now, moved = changed_tree(root, entries, state)
    changes = Changes()
    for dos in sorted(set(entries) - set(now), key=lambda d: -d.count("/")):
        old = entries[dos]
        if old.is_dir:
            changes.removed_dirs.append(dos)
        else:
            changes.deleted.append(dos)
    suspects = []
    # An entry whose state is the one unpacked is as it was.
    for dos in sorted(moved, key=lambda d: (d.count("/"), d)):
        is_dir, attributes, path = now[dos]
        old = entries.get(dos)
        if old is not None and old.is_dir != is_dir:
            (changes.removed_dirs if old.is_dir else changes.deleted).append(dos)
            old = None
        if is_dir:
            if old is None:
                changes.made_dirs.append(dos)
        elif old is None:
            changes.written.append((dos, path))
        else:
            suspects.append((dos, path))
        if old is None or old.attributes != attributes:
            changes.attributes[dos] = attributes
    changes.removed_dirs.sort(key=lambda d: -d.count("/"))
    same_size = [(d, p) for d, p in suspects if os.path.getsize(p) == entries[d].size]
    changes.written += [(d, p) for d, p in suspects if os.path.getsize(p) != entries[d].size]
    if same_size:
        os.makedirs(scratch, exist_ok=True)
        for i, (dos, path) in enumerate(same_size):
            copy = os.path.join(scratch, str(i))
            dosimage.run(["mcopy", "-n", "-i", target, "::/" + dos, copy])
            if not dosimage._same_bytes(copy, path):
                changes.written.append((dos, path))
            os.unlink(copy)
    changes.written.sort()
    for dos, _ in changes.written:
        if dos in entries and not entries[dos].is_dir:
            # The copy over it leaves mcopy's attributes: set them again.
            changes.attributes.setdefault(dos, now[dos][1])
    return changes


# ----------------------------------------------------------------- applying

ATTRIBUTE_FLAGS = (("a", 0x20), ("r", 0x01), ("h", 0x02), ("s", 0x04))


def apply_steps(target, entries, changes):
    """The mtools commands that make the changes in the image, in an order
    that never needs room twice: deletions first, then new directories,
    files and attributes. A replaced long-named file is written under its
    long name again, so it keeps it and its short alias."""
    steps = []
    deleted = changes.deleted
    for batch in dosimage._batches(deleted):
        steps.append(["mdel", "-i", target] + ["::/" + d for d in batch])
    for dos in changes.removed_dirs:
        steps.append(["mrd", "-i", target, "::/" + dos])
    for dos in changes.made_dirs:
        steps.append(["mmd", "-D", "o", "-i", target, "::/" + dos])
    plain, named = {}, []
    for dos, path in changes.written:
        old = entries.get(dos)
        if old is not None and not old.is_dir and old.long and dos not in deleted:
            named.append((old.shown, path))
        else:
            plain.setdefault(dos.rpartition("/")[0], []).append(path)
    for parent, paths in sorted(plain.items()):
        dest = "::/" + parent + ("/" if parent else "")
        for batch in dosimage._batches(paths):
            steps.append(["mcopy", "-D", "o", "-m", "-i", target] + batch + [dest])
    for shown, path in named:
        steps.append(["mcopy", "-D", "o", "-m", "-i", target, path, shown, "VFAT"])
    groups = {}
    for dos, value in changes.attributes.items():
        groups.setdefault(value & 0x27, []).append("::/" + dos)
    for value, paths in sorted(groups.items()):
        flags = ["%s%s" % ("+" if value & bit else "-", letter) for letter, bit in ATTRIBUTE_FLAGS]
        for batch in dosimage._batches(sorted(paths)):
            steps.append(["mattrib", "-i", target] + flags + batch)
    return steps


def run_step(step):
    """Runs one step of apply_steps (short names only, except a long-named
    file written under its long name)."""
    if step[-1] == "VFAT":
        env = dosimage._env()
        env.pop("MTOOLS_NO_VFAT", None)
        done = subprocess.run(step[:-1], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=env)
        if done.returncode != 0:
            raise ImageError("mcopy failed: %s" % done.stderr.decode(errors="replace").strip())
        return
    dosimage.run(step)


ZERO_BLOCK = bytes(4 << 20)
READ_AHEAD = 32 << 20


def data_extents(fd, start, end):
    """The (begin, end) pieces of data of the file fd between start and
    end: its holes are left out."""
    pos = start
    while pos < end:
        try:
            data = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError:
            return                         # only a hole remains
        if data >= end:
            return
        hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
        yield data, hole
        pos = hole


def copy_region(source, target, start, length, at):
    """Copies length bytes of source from start into target at at, leaving
    the holes of a sparse source and blocks of zero bytes as holes (the
    target is new, so they read as zeros). Not synced: a work copy is lost
    with a run that is cut off."""
    with open(source, "rb") as src, open(target, "r+b") as dst:
        s, d = src.fileno(), dst.fileno()
        ahead = _ReadAhead(s, start + length)
        buffer = bytearray(len(ZERO_BLOCK))
        for data, hole in data_extents(s, start, start + length):
            _copy_nonzero(s, d, data, hole, at - start, buffer, ahead)


class _ReadAhead:
    """Asks the kernel for the bytes READ_AHEAD past where a copy reads, so
    that they come in large requests beside the copy (holes cost nothing):
    the kernel's own read-ahead alone reads a cold image at a third of the
    disk's speed, and not at all across the many small pieces of data of a
    sparse one."""

    def __init__(self, fd, end):
        self.fd, self.end, self.asked = fd, end, 0

    def at(self, pos):
        want = min(pos + READ_AHEAD, self.end)
        self.asked = max(self.asked, pos)
        while self.asked < want:
            n = min(len(ZERO_BLOCK), want - self.asked)
            os.posix_fadvise(self.fd, self.asked, n, os.POSIX_FADV_WILLNEED)
            self.asked += n


def _copy_nonzero(s, d, begin, end, shift, buffer, ahead):
    # One buffer read into again and again: a fresh one for each block
    # costs more in page faults than the reading itself.
    view = memoryview(buffer)
    pos = begin
    while pos < end:
        ahead.at(pos)
        n = os.preadv(s, [view[:min(len(buffer), end - pos)]], pos)
        if not n:
            raise ImageError("the image ended at byte %d while it was read" % pos)
        # (A bytearray is compared with memcmp, a memoryview item by item.)
        zeros = buffer == ZERO_BLOCK if n == len(buffer) else bytes(view[:n]) == ZERO_BLOCK[:n]
        if not zeros:
            os.pwrite(d, view[:n], pos + shift)
        pos += n


def remove_tree(path):
    """Removes a host folder whose entries may be read-only."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
