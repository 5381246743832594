"""A whole machine folder as disk images: which drive becomes which image,
what MACHINE.INI asks that images cannot carry, and the manifest that lets
the images be read back into the folder later.

MACHINE.INI is read as the virtual PC reads it (sections and keys ignoring
case, ';' comments at a line's start or after a blank); the virtual PC
itself remains the judge of its finer rules.
"""

import json
import os

import dosimage
from dosimage import ImageError

MANIFEST = "images.json"


def _strip_comment(line):
    for i, c in enumerate(line):
        if c == ";" and (i == 0 or line[i - 1] in " \t"):
            return line[:i]
    return line


def parse_machine_ini(machine_dir):
    """MACHINE.INI as a dict: machine (upper-case keys), drives (letter ->
    {"folder", "flags": {NAME: value or None}, "host"}), programs (BASE ->
    kind, both upper case), keys (the [keys] script or None)."""
    path = os.path.join(machine_dir, "MACHINE.INI")
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise ImageError("%s: cannot be read: %s" % (path, e.strerror))
    ini = {"machine": {}, "drives": {}, "programs": {}, "keys": None}
    section = None
    for number, raw in enumerate(lines, 1):
        line = _strip_comment(raw).strip(" \t\r")
        if not line:
            continue
        if line.startswith("["):
            section = line.strip("[]").strip().upper()
            continue
        key, eq, value = line.partition("=")
        if not eq or section is None:
            raise ImageError("%s:%d: expected key=value" % (path, number))
        key, value = key.strip().upper(), value.strip()
        if section == "MACHINE":
            ini["machine"][key] = value
        elif section == "DRIVES":
            fields = [f.strip() for f in value.split(",")]
            flags = {}
            for field in fields[1:]:
                name, has, arg = field.partition("=")
                flags[name.strip().upper()] = arg.strip() if has else None
            folder = fields[0]
            host = None
            if folder:
                host = folder if folder.startswith("/") else os.path.join(machine_dir, folder)
            ini["drives"][key[0]] = {"folder": folder, "flags": flags, "host": host}
        elif section == "PROGRAMS":
            ini["programs"][key] = value.upper()
        elif section == "KEYS" and key == "SCRIPT":
            ini["keys"] = value
    if "PROGRAM" not in ini["machine"]:
        raise ImageError("%s: [machine] program= is missing" % path)
    return ini


def drive_kind(letter, drive):
    if "CDROM" in drive["flags"]:
        return "iso"
    return "floppy" if letter in "AB" else "hdd"


ENGINE_NAMES = {"dosbox": "DOSBox", "freedos": "FreeDOS"}


def check_carried(ini, machine_dir, stand_ins, engine="dosbox"):
    """Raises ImageError naming the first thing of the machine that disk
    images in an emulator cannot carry. stand_ins maps [programs] kinds to
    the DOS programs that act them out. Under FreeDOS a readonly A: is a
    write-protected diskette, and B: is the run's own drive."""
    where = os.path.join(machine_dir, "MACHINE.INI")
    name = ENGINE_NAMES[engine]
    own = "B" if engine == "freedos" else "YZ"
    m = ini["machine"]
    for key, default in (("WINDOWS", "0"), ("XMS", "1"), ("VIDEO", "3"), ("HEAP", "0"),
                         ("LASTDRIVE", "Z")):
        value = m.get(key, default).upper().rstrip(":")
        if value != default and not (key == "WINDOWS" and value == "128"):
            raise ImageError("%s: %s=%s cannot be carried to %s, which has %s=%s"
                             % (where, key.lower(), m[key], name, key.lower(), default))
    for letter, drive in sorted(ini["drives"].items()):
        flags = drive["flags"]
        for flag in ("NOTREADY", "NETWORK", "SUBST", "READONLY"):
            if flag == "READONLY" and engine == "freedos" and letter == "A":
                continue
            if flag in flags:
                raise ImageError("%s: drive %s: is %s, which a disk image cannot be"
                                 % (where, letter, flag.lower()))
        if drive["host"] is None or not os.path.isdir(drive["host"]):
            raise ImageError("%s: drive %s: folder \"%s\" does not exist"
                             % (where, letter, drive["folder"]))
        cluster = flags.get("CLUSTER")
        if cluster is not None and (not cluster.isdigit() or int(cluster) < 512 or
                                    int(cluster) & (int(cluster) - 1) or int(cluster) > 32768):
            raise ImageError("%s: drive %s: cluster=%s: a FAT16 disk takes clusters of 512 "
                             "to 32768 bytes, a power of two" % (where, letter, cluster))
        if cluster is not None and letter in "AB" and cluster != "512":
            raise ImageError("%s: drive %s: cluster=%s: a 1.44 MB diskette has clusters of "
                             "512 bytes" % (where, letter, cluster))
        free = flags.get("FREE")
        least = int(cluster) if cluster else 2048
        if free not in (None, "0") and free.isdigit() and int(free) < least:
            raise ImageError("%s: drive %s: free=%s is below one cluster of the image "
                             "(%d bytes), the least it can hold" % (where, letter, free, least))
        if letter in own:
            raise ImageError("%s: drive %s: is taken by the emulator's own drives"
                             % (where, letter))
    for base, kind in sorted(ini["programs"].items()):
        if kind not in stand_ins:
            raise ImageError("%s: [programs] %s=%s has no DOS stand-in (there are: %s)"
                             % (where, base, kind.lower(),
                                ", ".join(k.lower() for k in sorted(stand_ins))))


def stand_in_programs(tools):
    """The DOS programs in a folder (build/dos/tools) that act out the
    [programs] kinds: ok and extract. A fail kind has none: DOSBox's shell
    hands the caller 0 whatever the program ends with."""
    kinds = {"OK": "OK.EXE", "EXTRACT": "EXTRACT.EXE"}
    return {k: os.path.join(tools, v) for k, v in kinds.items()
            if os.path.isfile(os.path.join(tools, v))}


def program_overrides(ini, stand_ins):
    """Every file on the machine's drives that [programs] names (BASE.COM,
    .EXE or .BAT): DOS path -> the stand-in acting out its kind."""
    overrides = {}
    for letter, drive in ini["drives"].items():
        for dirpath, _, names in os.walk(drive["host"]):
            rel = os.path.relpath(dirpath, drive["host"])
            for name in names:
                dos = dosimage.dos_name(name)
                if dos is None:
                    continue
                base, _, ext = dos.partition(".")
                if ext in ("COM", "EXE", "BAT") and base in ini["programs"]:
                    parts = [] if rel == "." else [p.upper() for p in rel.split(os.sep)]
                    overrides[letter + ":" + "/".join(parts + [dos])] = \
                        stand_ins[ini["programs"][base]]
    return overrides


def dos_to_key(dos_path):
    """C:\\DIR\\FILE -> C:DIR/FILE, the key of an override."""
    letter, rest = dos_path[0].upper(), dos_path[2:].lstrip("\\")
    return letter + ":" + rest.replace("\\", "/").upper()


def write_machine(machine_dir, out_dir, overrides=None, runnable=None):
    """Writes an image of every drive into out_dir and the manifest; returns
    the manifest (drives: letter -> kind, image, cylinders). A placeholder
    program the overrides do not replace goes in as runnable (a program
    that ends at once); without runnable it is refused."""
    ini = parse_machine_ini(machine_dir)
    overrides = {k.upper(): os.path.abspath(v) for k, v in (overrides or {}).items()}
    runnable = os.path.abspath(runnable) if runnable else None
    out_dir = os.path.abspath(out_dir)
    manifest = {"machine": os.path.abspath(machine_dir), "drives": {}}
    for letter, drive in sorted(ini["drives"].items()):
        if drive["host"] is None or not os.path.isdir(drive["host"]):
            raise ImageError("drive %s: folder \"%s\" does not exist" % (letter, drive["folder"]))
        dosimage.refuse_links(drive["host"])
    for letter, drive in sorted(ini["drives"].items()):
        mine = [k[2:] for k in overrides if k[0] == letter]
        for dos, stand_in in dosimage.placeholder_overrides(drive["host"], runnable,
                                                            mine).items():
            overrides.setdefault(letter + ":" + dos, stand_in)
    os.makedirs(out_dir, exist_ok=True)
    for letter, drive in sorted(ini["drives"].items()):
        kind = drive_kind(letter, drive)
        label = drive["flags"].get("LABEL")
        free = drive["flags"].get("FREE")
        free = int(free) if free is not None else None
        mine = {k[2:]: v for k, v in overrides.items() if k[0] == letter}
        tree = dosimage.Tree(drive["host"], mine)
        entry = {"kind": kind, "host": os.path.abspath(drive["host"]), "overrides": mine}
        if kind == "iso":
            entry["image"] = os.path.join(out_dir, letter + ".ISO")
            dosimage.write_iso(tree, entry["image"], label)
        elif kind == "floppy":
            entry["image"] = os.path.join(out_dir, letter + ".IMG")
            dosimage.write_floppy(tree, entry["image"], label, free)
        else:
            entry["image"] = os.path.join(out_dir, letter + ".IMG")
            cluster = drive["flags"].get("CLUSTER")
            if cluster is not None and not cluster.isdigit():
                raise ImageError("drive %s: cluster=%s is no number of bytes" % (letter, cluster))
            entry["cylinders"] = dosimage.write_hdd(tree, entry["image"], label, free,
                                                    int(cluster) if cluster else None)
        manifest["drives"][letter] = entry
    with open(os.path.join(out_dir, MANIFEST), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def read_machine(out_dir):
    """Reads every writable image of the manifest back into its folder;
    returns the changes as "C: wrote DIR/FILE" lines."""
    out_dir = os.path.abspath(out_dir)
    with open(os.path.join(out_dir, MANIFEST)) as f:
        manifest = json.load(f)
    changes = []
    # Paths are absolute; one written relative is taken from the manifest's
    # own folder, wherever read is run from.
    def where(path):
        return os.path.join(out_dir, path)
    for letter, entry in sorted(manifest["drives"].items()):
        if entry["kind"] == "iso":
            continue   # a CD-ROM drive refuses every write
        offset = dosimage.PARTITION_OFFSET if entry["kind"] == "hdd" else 0
        for change in dosimage.read_fat(where(entry["image"]), offset, where(entry["host"]),
                                        {k: where(v) for k, v in entry["overrides"].items()}):
            changes.append(letter + ": " + change)
    return changes
