"""The undo journal of a disk image that rescue-image changes in place.

Before any byte of the image changes, the journal beside it
(.C.IMG.rescue-image-undo, mode 0600) holds every byte range the run will
write, the old bytes of each and a hash of its old and of its new bytes; it
is synced, and so is its folder. Then the new bytes are written into the
image, the image is synced, and the journal is marked applied. So at any
cut the image holds either the old bytes, or the new ones, or a mix of the
two inside the ranges the journal names, and the journal is either not whole
(the image was not touched yet) or holds what it takes to put the old bytes
back:

  pending or undoing (or a state torn in the middle of its write): the old
                bytes are put back (writing them again is harmless), the
                journal is removed; the image is the one before the run
  applied       the image holds the run's new bytes; `undo` puts back the
                old ones, through the same steps (marked undoing first)

Layout (little-endian): magic "RIMGUNDO", the state (8 bytes, written in
place), version, range count, the image's size, the run's id; the old bytes of every
range one after the other; the table of ranges (offset, length, SHA-256 of
the old bytes, SHA-256 of the new bytes); SHA-256 of everything but the
state. A record whose length or last hash does not add up is not whole.
"""

import hashlib
import os
import stat
import struct

import fatdisk
from dosimage import ImageError

MAGIC = b"RIMGUNDO"
VERSION = 1
PENDING, APPLIED, UNDOING = b"pending\0", b"applied\0", b"undoing\0"
# magic, state, version, count, image size, the run's own id (the journals
# of the images one run wrote share it)
HEAD = struct.Struct("<8s8sIIQ16s")
RANGE = struct.Struct("<QQ32s32s")    # offset, length, old bytes' hash, new bytes' hash
STATE_AT = 8
DIGEST = 32
CHUNK = 1 << 20
SECTOR = 512


def beside(image, what):
    folder, name = os.path.split(os.path.abspath(image))
    return os.path.join(folder, ".%s.rescue-image-%s" % (name, what))


def path_of(image):
    return beside(image, "undo")


def _sync_folder(path):
    fd = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _pieces(fd, offset, length):
    """The bytes of fd from offset, in pieces of at most CHUNK."""
    done = 0
    while done < length:
        piece = os.pread(fd, min(CHUNK, length - done), offset + done)
        if not piece:
            raise ImageError("a file ended at byte %d while it was read" % (offset + done))
        yield piece
        done += len(piece)


def _hash(fd, offset, length):
    h = hashlib.sha256()
    for piece in _pieces(fd, offset, length):
        h.update(piece)
    return h.digest()


# ------------------------------------------------------- what the run changed

def changed_ranges(copy, image, offset):
    """The byte ranges (offset in the image, length) in which the work copy
    of the file system, copy, differs from the image, where the file
    system starts at offset; found sector by sector. Only the copy's data
    is compared: its holes are where the image held zero bytes when it
    was copied out, and mtools never punches a hole (it writes the bytes,
    zeros included), so a hole of the copy is zeros in both and cannot
    hold a change."""
    ranges = []
    a, b = bytearray(CHUNK), bytearray(CHUNK)
    with open(copy, "rb") as w, open(image, "rb") as img:
        wf, imf = w.fileno(), img.fileno()
        for data, hole in fatdisk.data_extents(wf, 0, os.fstat(wf).st_size):
            at = data
            while at < hole:
                n = min(CHUNK, hole - at)
                got = os.preadv(wf, [memoryview(a)[:n]], at)
                if os.preadv(imf, [memoryview(b)[:n]], offset + at) != n or got != n:
                    raise ImageError("%s ended while it was compared with its copy" % image)
                # (Whole bytearrays are compared with memcmp, slices copied first.)
                differs = a != b if n == CHUNK else a[:n] != b[:n]
                if differs:
                    _add_sectors(ranges, a, b, n, offset + at)
                at += n
    return ranges


def _add_sectors(ranges, a, b, n, base):
    for s in range(0, n, SECTOR):
        if a[s:s + SECTOR] == b[s:s + SECTOR]:
            continue
        start, length = base + s, min(SECTOR, n - s)
        if ranges and ranges[-1][0] + ranges[-1][1] == start:
            ranges[-1] = (ranges[-1][0], ranges[-1][1] + length)
        else:
            ranges.append((start, length))


def size_of(ranges):
    """The length of the journal of these ranges."""
    return HEAD.size + sum(n for _, n in ranges) + RANGE.size * len(ranges) + DIGEST


# ------------------------------------------------------------------ writing

def write(image, copy, offset, ranges, run_id, cut):
    """Writes the journal of the ranges: the image's old bytes, the hashes
    of those and of the copy's new bytes; synced with its folder before it
    returns. It is written under a name of its own and takes the journal's
    name only when whole, so the last run's journal stays until then."""
    path, temporary = path_of(image), beside(image, "undo-new")
    _remove_file(temporary)
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    except OSError as e:
        raise ImageError("%s: %s (move it away); the image is as it was" % (temporary, e.strerror))
    whole = hashlib.sha256()

    def put(data):
        whole.update(data)
        _write_all(fd, data)
    try:
        with open(image, "rb") as img, open(copy, "rb") as w:
            head = HEAD.pack(MAGIC, PENDING, VERSION, len(ranges), os.fstat(img.fileno()).st_size,
                             run_id)
            whole.update(head[:STATE_AT])
            _write_all(fd, head[:STATE_AT] + PENDING)
            put(head[STATE_AT + len(PENDING):])
            table = []
            for i, (at, n) in enumerate(ranges):
                if i == len(ranges) // 2:
                    cut("the middle of writing the journal of %s" % image)
                old = hashlib.sha256()
                for piece in _pieces(img.fileno(), at, n):
                    old.update(piece)
                    put(piece)
                table.append(RANGE.pack(at, n, old.digest(), _hash(w.fileno(), at - offset, n)))
            for row in table:
                put(row)
            _write_all(fd, whole.digest())
        os.fsync(fd)
    except OSError as e:
        os.close(fd)
        _remove_file(temporary)
        raise ImageError("the undo journal of %s could not be written (%s); the image is as it "
                         "was" % (image, e.strerror))
    except BaseException:
        os.close(fd)
        _remove_file(temporary)
        raise
    os.close(fd)
    os.rename(temporary, path)
    _sync_folder(path)


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def write_in_place(image, copy, offset, ranges, cut):
    """Writes the copy's bytes of each range into the image and syncs it."""
    fd = os.open(image, os.O_WRONLY | os.O_NOFOLLOW)
    try:
        with open(copy, "rb") as w:
            for i, (at, n) in enumerate(ranges):
                cut("writing range %d of %d of %s in place" % (i + 1, len(ranges), image))
                done = at
                for piece in _pieces(w.fileno(), at - offset, n):
                    done += _pwrite_all(fd, piece, done)
        os.fsync(fd)
    finally:
        os.close(fd)


def _pwrite_all(fd, data, at):
    view = memoryview(data)
    while view:
        n = os.pwrite(fd, view, at)
        view, at = view[n:], at + n
    return len(data)


def mark(image, state):
    fd = os.open(path_of(image), os.O_WRONLY | os.O_NOFOLLOW)
    try:
        os.pwrite(fd, state, STATE_AT)
        os.fsync(fd)
    finally:
        os.close(fd)


def _remove_file(path):
    """Removes a regular file (never what a link names)."""
    try:
        if os.path.isfile(path) and not os.path.islink(path):
            os.unlink(path)
    except FileNotFoundError:
        pass


# ------------------------------------------------------------------ reading

class Journal:
    """A whole journal: its state, the image size it was written for, its
    ranges as (offset, length, old hash, new hash, where the old bytes lie
    in the journal), and the id of the run that wrote it."""

    def __init__(self, state, size, ranges, run_id):
        self.state, self.size, self.ranges, self.run_id = state, size, ranges, run_id


NOT_WHOLE = "not whole"


def read(image):
    """The journal beside image: None when there is none, NOT_WHOLE when its
    record does not add up, else a Journal. ImageError when the name is
    taken by something that is not a file (a link is never followed)."""
    path = path_of(image)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    except FileNotFoundError:
        return None
    except OSError:
        raise ImageError("%s is not an undo journal of rescue-image (a link?); move it away"
                         % path)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise ImageError("%s is not an undo journal of rescue-image; move it away" % path)
        head = os.pread(fd, HEAD.size, 0)
        if len(head) < HEAD.size:
            return NOT_WHOLE
        magic, state, version, count, size, run_id = HEAD.unpack(head)
        table_at = st.st_size - DIGEST - count * RANGE.size
        if magic != MAGIC or version != VERSION or table_at < HEAD.size:
            return NOT_WHOLE
        whole = hashlib.sha256(head[:STATE_AT] + head[STATE_AT + len(state):])
        for piece in _pieces(fd, HEAD.size, st.st_size - DIGEST - HEAD.size):
            whole.update(piece)
        if whole.digest() != os.pread(fd, DIGEST, st.st_size - DIGEST):
            return NOT_WHOLE
        table = os.pread(fd, count * RANGE.size, table_at)
        ranges, at = [], HEAD.size
        for i in range(count):
            offset, length, old, new = RANGE.unpack_from(table, i * RANGE.size)
            ranges.append((offset, length, old, new, at))
            at += length
        if at != table_at:
            return NOT_WHOLE
        return Journal(state, size, ranges, run_id)
    finally:
        os.close(fd)


def _put_back(image, journal_path, journal, cut):
    """Writes the old bytes of every range that does not hold them into the
    image and syncs it. A range that holds them already is not written:
    after a write cut off part way the ranges past the cut were never
    touched, and writing their zeros again into holes of a sparse image
    would take room a full disk may not have."""
    with open(image, "r+b") as img, open(journal_path, "rb") as src:
        fd = img.fileno()
        for i, (offset, length, old, _, at) in enumerate(journal.ranges):
            cut("putting back range %d of %d of %s" % (i + 1, len(journal.ranges), image))
            if _hash(fd, offset, length) == old:
                continue
            done = offset
            for piece in _pieces(src.fileno(), at, length):
                done += _pwrite_all(fd, piece, done)
        os.fsync(fd)


def _remove(image):
    os.unlink(path_of(image))
    _sync_folder(path_of(image))


def _usable(image, journal):
    if journal.size != os.path.getsize(image):
        raise ImageError("%s is %d bytes long, its undo journal %s was written for %d bytes; "
                         "both are left as they are" % (image, os.path.getsize(image),
                                                       path_of(image), journal.size))


# ----------------------------------------------------- recovery and the undo

def recover(image, say, cut=lambda step: None):
    """What a run cut off left: a journal not whole is removed (the image was
    not touched yet); one not marked applied has its old bytes put back.
    Returns what was done, or None."""
    _remove_file(beside(image, "undo-new"))
    journal = read(image)
    if journal is None:
        return None
    if journal is NOT_WHOLE:
        _remove(image)
        say("%s: removed its undo journal, which is not whole (left by a run cut off before it "
            "wrote the image, or damaged); the image is left as it is" % image)
        return "removed"
    if journal.state == APPLIED:
        return None
    _usable(image, journal)
    _put_back(image, path_of(image), journal, cut)
    _remove(image)
    if journal.state == UNDOING:
        say("%s: an undo was cut off; it is finished now: the image is as it was before the "
            "run it undid" % image)
    else:
        say("%s: the last run was cut off while it wrote the image in place; its old bytes are "
            "put back: the image is as it was before that run" % image)
    return "put back"


def check_undo(image):
    """The journal of the last run on image, when every range of the image
    still holds that run's new bytes; else ImageError saying why."""
    journal = read(image)
    if journal is None:
        raise ImageError("%s: no undo journal beside it (%s): no run to undo"
                         % (image, path_of(image)))
    if journal is NOT_WHOLE or journal.state != APPLIED:
        raise ImageError("%s: its undo journal is not one of a finished run" % image)
    _usable(image, journal)
    with open(image, "rb") as img:
        for offset, length, _, new, _ in journal.ranges:
            if _hash(img.fileno(), offset, length) != new:
                raise ImageError("%s was changed after the last run (bytes %d to %d are not the "
                                 "ones it wrote); nothing was put back"
                                 % (image, offset, offset + length - 1))
    return journal


def undo(image, journal, cut):
    """Puts back the old bytes of a journal check_undo passed: marked
    undoing first, so that a cut is finished by the next run's recovery."""
    cut("marking the journal of %s undoing" % image)
    mark(image, UNDOING)
    _put_back(image, path_of(image), journal, cut)
    cut("removing the journal of %s" % image)
    _remove(image)
