"""Machine folders as FAT and ISO 9660 disk images, and back.

A machine folder (MACHINE.INI and one host folder per drive, DOS attributes
in the extended attribute user.DOSATTRIB) becomes what an emulator mounts:

  - a hard-disk drive: a partitioned FAT16 image (one MBR partition at
    sector 63, geometry 16 heads x 63 sectors, whole cylinders), written with
    sfdisk, mkfs.fat and mtools;
  - the diskette A: (and B:): a 1.44 MB FAT12 image;
  - a `cdrom` drive: an ISO 9660 image (genisoimage).

Only what DOS sees of a host folder goes into an image: entries whose own
names are 8.3 DOS names (in any case); others stay on the host, untouched.
Entries are written in each directory in the order of their upper-case names,
so that a DOS directory search meets them in the order the virtual PC gives.

Reading an image back makes the host folder hold what the image holds: every
file with its bytes and attributes, directories made and removed, files that
the DOS program deleted deleted. A file written into the image in place of
the folder's own (a stand-in program, the program under test) keeps the
folder's bytes as long as the image still holds the stand-in unchanged.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import threading

ATTR_NAME = "user.DOSATTRIB"
SECTOR = 512
HDD_HEADS = 16
HDD_SECTORS = 63
CYLINDER_BYTES = HDD_HEADS * HDD_SECTORS * SECTOR
PARTITION_START = HDD_SECTORS            # sectors before the partition
PARTITION_OFFSET = PARTITION_START * SECTOR
FLOPPY_BYTES = 1474560
FLOPPY_KIB = 1440
# The free room a hard-disk image gets beyond its files, when the machine
# sets no free= for the drive.
DEFAULT_SLACK = 16 * 1024 * 1024
VOLUME_ID = "1995082A"                   # fixed: two runs write the same bytes
NAME_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")


class ImageError(Exception):
    """A machine folder that cannot become an image, or a tool that failed."""


# The first bytes of the placeholders mkmachine writes for programs the
# virtual PC acts out (SCANDISK.EXE, RESCUE.EXE, ...): an EXE header no DOS
# can load, which hangs a real DOS that runs it.
PLACEHOLDER = b"MZ placeholder for "


# ------------------------------------------------------------ DOS names

def dos_name(host_name):
    """The DOS name a host entry has (upper case), or None when DOS cannot
    see it: not 8.3, or a character DOS does not allow in names."""
    upper = host_name.upper()
    if not upper.isascii():
        return None
    base, dot, ext = upper.partition(".")
    if not base or len(base) > 8 or len(ext) > 3 or "." in ext:
        return None
    if dot and not ext:
        return None
    if not NAME_CHARS.issuperset(base + ext):
        return None
    return upper


def dos_entries(host_dir):
    """The entries of a host directory that DOS sees, sorted by DOS name:
    (dos name, host name, is directory). Of several host spellings of one
    name the bytewise smallest wins, as on the virtual PC."""
    chosen = {}
    for entry in os.scandir(host_dir):
        name = dos_name(entry.name)
        if name is None:
            continue
        is_dir = entry.is_dir(follow_symlinks=True)
        if not is_dir and not entry.is_file(follow_symlinks=True):
            continue
        if name not in chosen or entry.name < chosen[name][0]:
            chosen[name] = (entry.name, is_dir)
    return [(n, chosen[n][0], chosen[n][1]) for n in sorted(chosen)]


def host_attributes(path, is_dir):
    """The DOS attribute byte of a host file: user.DOSATTRIB as hex text,
    else 20h for a file and 10h for a directory."""
    try:
        text = os.getxattr(path, ATTR_NAME).decode("ascii", "replace").strip("\0 ")
        value = int(text, 16) & 0xFF
    except (OSError, ValueError):
        value = 0x10 if is_dir else 0x20
    if is_dir:
        value |= 0x10
    else:
        value &= ~0x18 & 0xFF
    return value


def set_host_attributes(path, value, is_dir):
    """Stores the attribute byte as the virtual PC does: no extended
    attribute for the default (20h, or 10h on a directory), else hex text."""
    default = 0x10 if is_dir else 0x20
    if host_attributes(path, is_dir) == value:
        return
    if value == default:
        try:
            os.removexattr(path, ATTR_NAME)
        except OSError:
            pass
    else:
        os.setxattr(path, ATTR_NAME, ("0x%x" % value).encode("ascii"))


# ---------------------------------------------------------- running tools

def _env():
    env = dict(os.environ)
    # mtools: no check of the partition geometry against the BPB (the image
    # is not a real device), and short names only.
    env["MTOOLS_SKIP_CHECK"] = "1"
    env["MTOOLS_NO_VFAT"] = "1"
    env["MTOOLS_LOWER_CASE"] = "0"
    env.pop("MTOOLSRC", None)
    return env


def run(args, input_bytes=None, stop=None):
    """Runs a tool; ImageError with its message when it fails, or when stop
    (a Stop) ends it or was set before it started."""
    try:
        process = stop.start(args) if stop else _start(args)
    except FileNotFoundError:
        raise ImageError("%s is not installed (scripts/setup.sh installs it)" % args[0])
    try:
        out, err = process.communicate(input_bytes)
    finally:
        if stop:
            stop.done(process)
    if stop and stop.stopped:
        raise ImageError("%s was stopped" % args[0])
    if process.returncode != 0:
        raise ImageError("%s failed: %s" % (" ".join(args[:3]),
                                            err.decode(errors="replace").strip()))
    return out.decode(errors="replace")


def _start(args):
    return subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=_env())


class Stop:
    """Lets another thread end a batch of tool runs: set() kills the runs
    under way, and those asked for later fail at once."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stopped = False
        self.running = set()

    def set(self):
        with self.lock:
            self.stopped = True
            for process in self.running:
                process.kill()

    def start(self, args):
        with self.lock:
            if self.stopped:
                raise ImageError("%s was stopped" % args[0])
            process = _start(args)
            self.running.add(process)
            return process

    def done(self, process):
        with self.lock:
            self.running.discard(process)


def _batches(items, size=200):
    for i in range(0, len(items), size):
        yield items[i:i + size]


def is_placeholder(path):
    try:
        with open(path, "rb") as f:
            return f.read(len(PLACEHOLDER)) == PLACEHOLDER
    except OSError:
        return False


def placeholder_overrides(root, runnable, replaced=()):
    """DOS path -> runnable for every placeholder program below root (but
    those already replaced), which goes into an image as that runnable
    stand-in (a program that ends at once) instead; ImageError naming the
    first one when there is none."""
    replaced = {r.upper() for r in replaced}
    out = {}
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(dirpath, root)
        parts = [] if rel == "." else [dos_name(p) for p in rel.split(os.sep)]
        if None in parts:
            dirs[:] = []
            continue
        for name in sorted(files):
            dos = dos_name(name)
            if dos is None or dos.rpartition(".")[2] not in ("EXE", "COM") \
                    or "/".join(parts + [dos]) in replaced \
                    or not is_placeholder(os.path.join(dirpath, name)):
                continue
            if runnable is None:
                raise ImageError("%s is a placeholder that would hang a real DOS; with the DOS "
                                 "stand-ins (mkimage --stand-ins DIR, mkfloppy --stand-ins) a "
                                 "program that ends at once takes its place"
                                 % os.path.join(dirpath, name))
            out["/".join(parts + [dos])] = runnable
    return out


# --------------------------------------------------------------- layout

class Tree:
    """What DOS sees of one host folder: directories and files by their DOS
    paths ("SUB/FILE.TXT"), with host paths, sizes and attributes.
    overrides maps DOS paths of files to host files written in their place
    (added when the folder lacks them; their directory must exist)."""

    def __init__(self, root, overrides=None):
        refuse_links(root)
        self.root = root
        self.dirs = []    # (dos path, host path, attributes), parents first
        self.files = []   # (dos path, source path, size, attributes)
        self.order = []   # ("d"|"f", dos path) in creation order
        overrides = {k.upper(): v for k, v in (overrides or {}).items()}
        self._walk(root, "", overrides)
        missing = set(overrides) - {dos for dos, _, _, _ in self.files}
        for dos in sorted(missing):
            raise ImageError("%s: no folder for %s in %s" % (overrides[dos], dos, root))

    def _walk(self, host_dir, dos_dir, overrides):
        entries = dos_entries(host_dir)
        names = {name for name, _, _ in entries}
        for dos in overrides:
            parent, _, name = dos.rpartition("/")
            if parent + "/" == dos_dir or (not parent and not dos_dir):
                if name not in names:
                    entries.append((name, None, False))
        for name, host_name, is_dir in sorted(entries):
            host = os.path.join(host_dir, host_name) if host_name else None
            dos = dos_dir + name
            if is_dir:
                self.dirs.append((dos, host, host_attributes(host, True)))
                self.order.append(("d", dos))
                self._walk(host, dos + "/", overrides)
            else:
                source = overrides.get(dos, host)
                if is_placeholder(source):
                    raise ImageError("%s is a placeholder that would hang a real DOS" % source)
                attributes = host_attributes(host, False) if host else 0x20
                self.files.append((dos, source, os.path.getsize(source), attributes))
                self.order.append(("f", dos))

    def data_bytes(self, cluster):
        """Bytes of clusters the files and sub-directories take."""
        total = 0
        for _, _, size, _ in self.files:
            total += -(-size // cluster) * cluster
        entries = {}
        for kind, dos in self.order:
            parent = dos.rpartition("/")[0]
            entries[parent] = entries.get(parent, 0) + 1
        for dos, _, _ in self.dirs:
            slots = entries.get(dos, 0) + 2
            total += max(1, -(-slots * 32 // cluster)) * cluster
        return total


# ------------------------------------------------------------ FAT images

def _mtools_target(image, offset):
    return "%s@@%d" % (image, offset) if offset else image


def _fill_fat(image, offset, tree):
    """Copies the tree into a freshly made FAT file system, in creation
    order, then sets every attribute."""
    target = _mtools_target(image, offset)
    pending = []      # runs of files of one directory, kept in order

    def flush():
        if not pending:
            return
        parent = pending[0][0].rpartition("/")[0]
        dest = "::/" + parent + ("/" if parent else "")
        for batch in _batches(pending):
            args = ["mcopy", "-m", "-D", "o", "-i", target]
            # A host name in small letters is named in upper case in the image.
            plain = [p for p in batch if os.path.basename(p[1]) == os.path.basename(p[0])]
            if len(plain) == len(batch):
                run(args + [p[1] for p in batch] + [dest])
            else:
                for dos, host in batch:
                    run(args + [host, "::/" + dos])
        pending.clear()

    source_of = {dos: host for dos, host, _, _ in tree.files}
    for kind, dos in tree.order:
        parent = dos.rpartition("/")[0]
        if pending and pending[0][0].rpartition("/")[0] != parent:
            flush()
        if kind == "d":
            flush()
            run(["mmd", "-D", "o", "-i", target, "::/" + dos])
        else:
            pending.append((dos, source_of[dos]))
    flush()

    groups = {}
    for dos, _, _, attributes in tree.files:
        if attributes != 0x20:
            groups.setdefault(attributes, []).append("::/" + dos)
    for dos, _, attributes in tree.dirs:
        if attributes != 0x10:
            groups.setdefault(attributes, []).append("::/" + dos)
    for attributes, paths in sorted(groups.items()):
        flags = ["+a" if attributes & 0x20 else "-a",
                 "+r" if attributes & 0x01 else "-r",
                 "+h" if attributes & 0x02 else "-h",
                 "+s" if attributes & 0x04 else "-s"]
        for batch in _batches(paths):
            run(["mattrib", "-i", target] + flags + batch)


def _bpb(image, offset):
    with open(image, "rb") as f:
        f.seek(offset)
        boot = f.read(SECTOR)
    (bytes_per_sector, per_cluster, reserved, fats, root_entries, total16,
     _media, fat_sectors) = struct.unpack_from("<HBHBHHBH", boot, 11)
    total = total16 or struct.unpack_from("<I", boot, 32)[0]
    root_sectors = -(-root_entries * 32 // bytes_per_sector)
    data_start = reserved + fats * fat_sectors + root_sectors
    clusters = (total - data_start) // per_cluster
    return {
        "sector": bytes_per_sector, "cluster": per_cluster * bytes_per_sector,
        "reserved": reserved, "fats": fats, "fat_sectors": fat_sectors,
        "clusters": clusters, "fat12": clusters < 4085,
    }


def limit_free_space(image, offset, free_bytes):
    """Leaves free_bytes (rounded down to whole clusters) of the file
    system's free space: the free clusters above that are marked bad, which
    DOS neither allocates nor counts as free. Returns the free bytes left."""
    bpb = _bpb(image, offset)
    with open(image, "r+b") as f:
        f.seek(offset + bpb["reserved"] * bpb["sector"])
        fat = bytearray(f.read(bpb["fat_sectors"] * bpb["sector"]))

        def get(n):
            if bpb["fat12"]:
                pair = fat[n * 3 // 2] | fat[n * 3 // 2 + 1] << 8
                return pair >> 4 if n & 1 else pair & 0xFFF
            return fat[2 * n] | fat[2 * n + 1] << 8

        def set_bad(n):
            if bpb["fat12"]:
                i = n * 3 // 2
                if n & 1:
                    fat[i] = (fat[i] & 0x0F) | 0x70
                    fat[i + 1] = 0xFF
                else:
                    fat[i] = 0xF7
                    fat[i + 1] = (fat[i + 1] & 0xF0) | 0x0F
            else:
                fat[2 * n:2 * n + 2] = b"\xF7\xFF"

        free = [n for n in range(2, bpb["clusters"] + 2) if get(n) == 0]
        keep = min(len(free), free_bytes // bpb["cluster"])
        for n in free[keep:]:
            set_bad(n)
        for copy in range(bpb["fats"]):
            f.seek(offset + (bpb["reserved"] + copy * bpb["fat_sectors"]) * bpb["sector"])
            f.write(fat)
    return keep * bpb["cluster"]


def _cluster_sectors(partition_sectors):
    """Sectors per cluster for a FAT16 partition: the smallest that keeps
    the cluster count within FAT16's limit."""
    per_cluster = 4
    while partition_sectors // per_cluster > 65000 and per_cluster < 64:
        per_cluster *= 2
    return per_cluster


def hdd_cylinders(tree, free=None, cluster_bytes=None):
    """Cylinders of a hard-disk image that holds the tree with its free room
    (free= bytes, else DEFAULT_SLACK plus a quarter of the data), with
    clusters of cluster_bytes when given (a FAT16 needs 4085 of them)."""
    cylinders = 17   # 4085 clusters of 2 KiB: the smallest FAT16
    if cluster_bytes:
        cylinders = max(17, -(-(4085 * cluster_bytes + 2 * 1024 * 1024) // CYLINDER_BYTES))
    for _ in range(8):
        sectors = cylinders * HDD_HEADS * HDD_SECTORS - PARTITION_START
        cluster = cluster_bytes or _cluster_sectors(sectors) * SECTOR
        data = tree.data_bytes(cluster)
        room = free if free is not None else DEFAULT_SLACK + data // 4
        need = data + room + cluster * 2 + 1024 * 1024   # FATs, root, rounding
        wanted = max(17, -(-need // CYLINDER_BYTES))
        if wanted <= cylinders:
            break
        cylinders = wanted
    if cylinders > 4000:
        raise ImageError("%s: %d cylinders is beyond what a FAT16 disk of 2 GB holds"
                         % (tree.root, cylinders))
    sectors = cylinders * HDD_HEADS * HDD_SECTORS - PARTITION_START
    if cluster_bytes and sectors // (cluster_bytes // SECTOR) > 65000:
        raise ImageError("%s: clusters of %d bytes are too small for a FAT16 disk of %d MB"
                         % (tree.root, cluster_bytes, sectors // 2048))
    return cylinders


def write_hdd(tree, image, label=None, free=None, cluster_bytes=None):
    """Writes the tree as a partitioned FAT16 hard-disk image, with clusters
    of cluster_bytes when given; returns its cylinder count (imgmount's
    -size 512,63,16,N)."""
    cylinders = hdd_cylinders(tree, free, cluster_bytes)
    total = cylinders * HDD_HEADS * HDD_SECTORS
    with open(image, "wb") as f:
        f.truncate(total * SECTOR)
    run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", image],
        ("label: dos\nlabel-id: 0x%s\nstart=%d, size=%d, type=6, bootable\n"
         % (VOLUME_ID, PARTITION_START, total - PARTITION_START)).encode())
    partition_sectors = total - PARTITION_START
    args = ["mkfs.fat", "-F", "16", "--offset", str(PARTITION_START),
            "-s", str(cluster_bytes // SECTOR if cluster_bytes else
                      _cluster_sectors(partition_sectors)), "-h", str(PARTITION_START),
            "-g", "%d/%d" % (HDD_HEADS, HDD_SECTORS), "-i", VOLUME_ID, "-M", "0xF8"]
    if label:
        args += ["-n", label]
    run(args + [image, str(partition_sectors // 2)])
    _fill_fat(image, PARTITION_OFFSET, tree)
    if free is not None:
        limit_free_space(image, PARTITION_OFFSET, free)
    return cylinders


def write_floppy(tree, image, label=None, free=None):
    """Writes the tree as a 1.44 MB FAT12 diskette image."""
    if os.path.exists(image):
        os.unlink(image)
    args = ["mkfs.fat", "-C", "-F", "12", "-i", VOLUME_ID]
    if label:
        args += ["-n", label]
    run(args + [image, str(FLOPPY_KIB)])
    capacity = (_bpb(image, 0)["clusters"]) * 512
    if tree.data_bytes(512) > capacity:
        raise ImageError("%s: %d bytes do not fit a 1.44 MB diskette"
                         % (tree.root, tree.data_bytes(512)))
    _fill_fat(image, 0, tree)
    if free is not None:
        limit_free_space(image, 0, free)


def write_iso(tree, image, label=None):
    """Writes the tree as an ISO 9660 image (level 1: 8.3 names)."""
    staging = tempfile.mkdtemp(prefix="mkimage-iso-")
    try:
        for dos, _, _ in tree.dirs:
            os.makedirs(os.path.join(staging, dos), exist_ok=True)
        for dos, host, _, _ in tree.files:
            shutil.copyfile(host, os.path.join(staging, dos))
        run(["genisoimage", "-quiet", "-iso-level", "1", "-V", label or "CDROM",
             "-o", image, staging])
    finally:
        shutil.rmtree(staging, ignore_errors=True)


# ------------------------------------------------------------- reading back

def refuse_links(root):
    """ImageError naming the first symbolic link at or under root: an image
    cannot carry one, and reading back through one would write outside the
    machine."""
    if os.path.islink(root):
        raise ImageError("%s is a symbolic link, which a disk image cannot carry" % root)
    for dirpath, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            if os.path.islink(os.path.join(dirpath, name)):
                raise ImageError("%s is a symbolic link, which a disk image cannot carry"
                                 % os.path.join(dirpath, name))


def _warn(text):
    import sys
    sys.stderr.write("mkimage: warning: %s\n" % text)


def read_fat(image, offset, root, overrides=None, warn=_warn):
    """Makes the host folder root hold what the FAT image holds (see the
    module's comment); returns the DOS paths of the files it wrote, made or
    deleted, for reports. Entries whose names no DOS can hold are skipped
    with a warning; a tree no DOS could walk is refused."""
    import fatdisk
    overrides = overrides or {}
    target = _mtools_target(image, offset)
    refuse_links(root)
    staging = tempfile.mkdtemp(prefix="mkimage-read-")
    try:
        entries = fatdisk.listing(target, warn)
        fatdisk.unpack(target, entries, staging)
        attributes = {dos: e.attributes for dos, e in entries.items()}
        changes = []
        _sync(staging, root, "", attributes, overrides, changes)
        return changes
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 16), fb.read(1 << 16)
            if x != y:
                return False
            if not x:
                return True


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)


def _sync(image_dir, host_dir, dos_dir, attributes, overrides, changes):
    image = {}
    for entry in os.scandir(image_dir):
        image[entry.name.upper()] = (entry.name, entry.is_dir())
    host = {name: (host_name, is_dir) for name, host_name, is_dir in dos_entries(host_dir)}
    for name in sorted(set(host) - set(image)):
        _remove(os.path.join(host_dir, host[name][0]))
        changes.append("deleted " + dos_dir + name)
    for name in sorted(image):
        image_name, is_dir = image[name]
        source = os.path.join(image_dir, image_name)
        dos = dos_dir + name
        if name in host and host[name][1] != is_dir:
            _remove(os.path.join(host_dir, host[name][0]))
            del host[name]
        path = os.path.join(host_dir, host[name][0] if name in host else name)
        if is_dir:
            if name not in host:
                os.mkdir(path)
                changes.append("made " + dos)
            _sync(source, path, dos + "/", attributes, overrides, changes)
        else:
            stand_in = overrides.get(dos)
            if stand_in and _same_bytes(source, stand_in):
                # The stand-in as written: the folder keeps its own file, or
                # goes on without one.
                if name not in host:
                    continue
            elif name not in host or not _same_bytes(source, path):
                if name in host and host_attributes(path, False) & 1:
                    os.chmod(path, 0o644)
                shutil.copyfile(source, path)
                changes.append(("wrote " if name in host else "made ") + dos)
        set_host_attributes(path, attributes.get(dos, 0x10 if is_dir else 0x20), is_dir)
