#!/usr/bin/env python3
"""rescue-image on disk images made here with sfdisk, mkfs.fat and plain
mcopy, as a user's emulator image would be: a broken machine's C: with
long-named files and folders, a label, hidden and read-only files.

Each run is compared with the virtual PC's own run on the same machine
folder, and everything else in the image must stay as it was.
"""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

# The source and build folders, tools/mkimage and this folder on the path.
from images_test import BUILD, MKMACHINE, SOURCE  # noqa: E402
import dosimage  # noqa: E402
import fatdisk  # noqa: E402
import hostile  # noqa: E402
import undojournal  # noqa: E402

RESCUE = os.path.join(BUILD, "rescue", "rescue")
TOOL = os.path.join(SOURCE, "tools", "rescue-image", "rescue-image")
KEYS = "{Enter}" * 8
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
ENV.pop("MTOOLS_NO_VFAT", None)
ENV.pop("MTOOLSRC", None)

# What the user keeps beside Windows: long names (with the aliases mtools
# gives them), a hidden file and a read-only folder the repair never touches.
EXTRAS = [
    ("dir", "Program Files", "PROGRA~1", 0x10),
    ("dir", "Program Files/Sub Folder", "PROGRA~1/SUBFOL~1", 0x10),
    ("file", "Program Files/Sub Folder/Read me first.txt", "PROGRA~1/SUBFOL~1/README~1.TXT", 0x21),
    ("dir", "My Documents", "MYDOCU~1", 0x11),
    ("file", "My Documents/Letter to mum.txt", "MYDOCU~1/LETTER~1.TXT", 0x22),
    ("file", "SECRET.TXT", "SECRET.TXT", 0x27),
]


def mt(*args, check=True):
    done = subprocess.run(list(args), capture_output=True, env=ENV, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(args[:3]), done.stderr.decode()))
    return done.stdout.decode(errors="replace")


def flags(value):
    return ["%s%s" % ("+" if value & bit else "-", letter)
            for letter, bit in (("a", 0x20), ("r", 1), ("h", 2), ("s", 4))]


def fill(target, folder):
    """Copies a machine's drive folder into a FAT file system with plain
    mcopy, then gives every entry its attributes with mattrib."""
    names = sorted(os.listdir(folder))
    if names:
        mt("mcopy", "-s", "-m", "-i", target, *[os.path.join(folder, n) for n in names], "::/")
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            value = dosimage.host_attributes(path, name in dirs)
            if value not in (0x10, 0x20):
                mt("mattrib", "-i", target, *flags(value), "::/" + os.path.relpath(path, folder))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Fixture:
    """A broken machine folder and a user's image of its C: (and A:)."""

    def __init__(self, test, layout, floppy=False, cd_iso=False, stored=False):
        self.root = tempfile.mkdtemp(prefix="rescue-image-test-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.machine = os.path.join(self.root, "m")
        subprocess.run([MKMACHINE, "--scenario", "broken"]
                       + (["--stored-cabinets"] if stored else []) + [self.machine], check=True,
                       stdout=subprocess.DEVNULL)
        self.image = os.path.join(self.root, "C.IMG")
        self.offset = self._make(layout)
        self.target = "%s@@%d" % (self.image, self.offset) if self.offset else self.image
        fill(self.target, os.path.join(self.machine, "c"))
        extra = os.path.join(self.root, "extra")
        os.makedirs(extra)
        for kind, name, short, value in EXTRAS:
            if kind == "dir":
                mt("mmd", "-i", self.target, "::/" + name)
            else:
                source = os.path.join(extra, os.path.basename(name))
                with open(source, "wb") as f:
                    f.write(("%s kept by the user\r\n" % name).encode())
                mt("mcopy", "-m", "-i", self.target, source, "::/" + name)
            mt("mattrib", "-i", self.target, *flags(value), "::/" + name)
            # The virtual PC's copy of the same machine sees them by their aliases.
            host = os.path.join(self.machine, "c", *short.split("/"))
            if kind == "dir":
                os.makedirs(host, exist_ok=True)
            else:
                shutil.copyfile(source, host)
            dosimage.set_host_attributes(host, value, kind == "dir")
        listing = mt("mdir", "-/", "-a", "-i", self.target, "::/")
        for _, _, short, _ in EXTRAS:
            self_name = short.rsplit("/", 1)[-1].split(".")[0]
            test.assertIn(self_name, listing)   # mtools gave the expected alias
        self.floppy = None
        ini = ["[machine]", "program=C:\\MEDKIT\\STARTUP\\RESCUE.EXE", "current=C", "[drives]",
               "C=c, label=WIN95DISK", "E=cd, cdrom"]
        if floppy:
            self.floppy = os.path.join(self.root, "A.IMG")
            mt("mkfs.fat", "-C", "-F", "12", "-n", "RESCUE", self.floppy, "1440")
            fill(self.floppy, os.path.join(self.machine, "floppy"))
            ini[1:3] = ["program=A:\\RESCUE.EXE", "current=A"]
            ini.append("A=floppy")
        else:
            shutil.rmtree(os.path.join(self.machine, "floppy"))
        ini += ["[programs]", "EXTRACT=extract", "SCANDISK=ok", "BUGHUNT=ok", ""]
        with open(os.path.join(self.machine, "MACHINE.INI"), "w") as f:
            f.write("\n".join(ini))
        self.cd = os.path.join(self.machine, "cd")
        if cd_iso:
            self.cd = os.path.join(self.root, "E.ISO")
            mt("genisoimage", "-quiet", "-iso-level", "1", "-o", self.cd,
               os.path.join(self.machine, "cd"))
        self.original = digest(self.image)
        self.size = os.path.getsize(self.image)

    def _make(self, layout):
        if layout == "fat16-partitioned":
            with open(self.image, "wb") as f:
                f.truncate(100 << 20)
            subprocess.run(["sfdisk", "-q", self.image], input=b"label: dos\nstart=2048, type=6\n",
                           check=True)
            mt("mkfs.fat", "-F", "16", "--offset", "2048", "-n", "WIN95DISK", self.image)
            return 2048 * 512
        if layout == "fat16-bare":
            mt("mkfs.fat", "-C", "-F", "16", "-n", "WIN95DISK", self.image, str(64 * 1024))
            return 0
        if layout == "fat32-partitioned":
            with open(self.image, "wb") as f:
                f.truncate(80 << 20)
            subprocess.run(["sfdisk", "-q", self.image],
                           input=b"label: dos\nstart=63, type=c, bootable\n", check=True)
            mt("mkfs.fat", "-F", "32", "-s", "1", "--offset", "63", "-n", "WIN95DISK", self.image)
            return 63 * 512
        raise ValueError(layout)

    def run(self, *extra, env=None, repair=True):
        args = [TOOL] + (["--cd", self.cd, "--keys", KEYS] if repair else [])
        if self.floppy:
            args += ["--floppy", self.floppy]
        return subprocess.run(args + list(extra) + [self.image], capture_output=True, text=True,
                              env=dict(os.environ, RESCUE_IMAGE_BUILD=BUILD, **(env or {})))

    def undo(self, env=None):
        return self.run("--undo", env=env, repair=False)

    def journal(self, image=None):
        folder, name = os.path.split(image or self.image)
        return os.path.join(folder, ".%s.rescue-image-undo" % name)

    def reference(self):
        """The virtual PC's run on a copy of the machine folder: DOS path ->
        (bytes digest, attributes) of every C: file after it, and the
        paths it changed."""
        ref = os.path.join(self.root, "ref")
        shutil.copytree(self.machine, ref, symlinks=True)
        before = host_files(os.path.join(ref, "c"))
        subprocess.run([RESCUE, "--machine", ref, "--headless", "--keys", KEYS],
                       capture_output=True, check=True)
        after = host_files(os.path.join(ref, "c"))
        changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)}
        floppy = host_files(os.path.join(ref, "floppy")) if self.floppy else None
        return after, changed, floppy

    def partition_bytes(self, image=None):
        """The file system of the image (or of another of the same layout)
        as a file of its own, for fsck.fat."""
        path = os.path.join(self.root, "fs.fat")
        with open(image or self.image, "rb") as src, open(path, "wb") as dst:
            src.seek(self.offset)
            shutil.copyfileobj(src, dst)
        return path


def host_files(root):
    """Files and folders of a drive folder: DOS path -> (digest or None, attributes)."""
    out = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            is_dir = name in dirs
            rel = os.path.relpath(path, root).upper()
            out[rel] = (None if is_dir else digest(path), dosimage.host_attributes(path, is_dir))
    return out


def image_files(target, paths):
    """The same for the given DOS paths of an image, read with mtype and mattrib."""
    attrs = {}
    for line in mt("mattrib", "-/", "-X", "-i", target, "::/").splitlines():
        at = line.find("::/")
        attrs[line[at + 3:]] = line[:at].strip()
    out = {}
    work = tempfile.mkdtemp(prefix="rescue-image-read-")
    try:
        for dos in paths:
            copy = os.path.join(work, "f")
            done = subprocess.run(["mcopy", "-n", "-i", target, "::/" + dos, copy],
                                  capture_output=True, env=dict(ENV, MTOOLS_NO_VFAT="1"))
            if done.returncode != 0:
                out[dos] = None
                continue
            is_dir = os.path.isdir(copy)
            value = 0
            for letter, bit in (("R", 1), ("H", 2), ("S", 4), ("D", 0x10), ("A", 0x20)):
                if letter in attrs.get(dos, ""):
                    value |= bit
            out[dos] = (None if is_dir else digest(copy), value)
            if is_dir:
                shutil.rmtree(copy)
            else:
                os.unlink(copy)
    finally:
        shutil.rmtree(work, True)
    return out


def entry_lines(target):
    """Every directory entry as mdir -a lists it: its path (the folder as
    mdir names it, the entry by its short name) -> its line."""
    out = {}
    current = None
    for line in mt("mdir", "-/", "-a", "-i", target, "::/").splitlines():
        if line.startswith("Directory for "):
            current = line[len("Directory for ::/"):]
        elif current is not None and len(line) > 13 and line[8] == " " and line[12] == " " \
                and not line.startswith(" "):
            name = line[:8].rstrip() + ("." + line[9:12].rstrip() if line[9:12].strip() else "")
            if name not in (".", ".."):
                out[(current + "/" if current else "") + name.upper()] = line
    return out


def plain_tree(target, root):
    """The image unpacked by plain mcopy -s, long names and all."""
    os.makedirs(root)
    if mt("mdir", "-b", "-a", "-i", target, "::/").strip():
        mt("mcopy", "-s", "-n", "-m", "-i", target, "::*", root + "/")
    out = {}
    for base, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            out[os.path.relpath(path, root)] = digest(path)
    return out


def memory_folders(image):
    """The folders in memory that a run on image left behind."""
    out = []
    base = "/dev/shm"
    for name in os.listdir(base) if os.path.isdir(base) else []:
        owner = os.path.join(base, name, "OWNER")
        if name.startswith("rescue-image-") and os.path.isfile(owner):
            with open(owner) as f:
                if image in f.read().splitlines():
                    out.append(name)
    return out


def hostile_image(root, kind):
    path = os.path.join(root, kind + ".IMG")
    hostile.make(kind, path, root)
    return path


class OnUsersImages(unittest.TestCase):
    # (layout, a floppy image, the CD as an ISO image, where the drives are
    # unpacked: in memory, or beside the image as when they do not fit)
    LAYOUTS = [("fat16-partitioned", True, False, "in memory"),
               ("fat16-bare", False, False, "beside the image"),
               ("fat32-partitioned", False, True, "in memory")]

    def test_the_repair_equals_the_virtual_pcs_and_nothing_else_changes(self):
        for layout, floppy, iso, place in self.LAYOUTS:
            with self.subTest(layout=layout, place=place):
                fx = Fixture(self, layout, floppy=floppy, cd_iso=iso)
                expected, changed, floppy_after = fx.reference()
                self.assertIn("WINDOWS/SYSTEM/USER32.DLL", changed)
                lines_before = entry_lines(fx.target)
                label_before = mt("mlabel", "-s", "-i", fx.target, "::")
                plain_before = plain_tree(fx.target, os.path.join(fx.root, "before"))
                with open(fx.image, "rb") as f:
                    head = f.read(fx.offset)
                floppy_before = digest(fx.floppy) if floppy else None
                run = fx.run("--times", env={"RESCUE_IMAGE_MEMORY": "0"}
                             if place == "beside the image" else None)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("unpacked " + place, run.stderr)
                self.assertIn("replaced     C:\\WINDOWS\\SYSTEM\\USER32.DLL", run.stdout)
                self.assertIn("saved        C:\\MEDICBOX\\EDISK\\BACKUP\\USER32.DLL", run.stdout)
                # The changed files and attributes are the virtual PC's.
                got = image_files(fx.target, sorted(changed))
                for dos in sorted(changed):
                    self.assertEqual(got[dos], expected.get(dos), dos)
                # Every other entry, its bytes, the label, the size and what
                # lies before the file system are as they were.
                lines_after = entry_lines(fx.target)
                for path, line in lines_before.items():
                    if path.upper() not in changed:
                        self.assertEqual(lines_after.get(path), line, path)
                plain_after = plain_tree(fx.target, os.path.join(fx.root, "after"))
                for path, data in plain_before.items():
                    if path.upper() not in changed:
                        self.assertEqual(plain_after.get(path), data, path)
                self.assertEqual(mt("mlabel", "-s", "-i", fx.target, "::"), label_before)
                self.assertEqual(os.path.getsize(fx.image), fx.size)
                with open(fx.image, "rb") as f:
                    self.assertEqual(f.read(fx.offset), head)
                check = subprocess.run(["fsck.fat", "-n", fx.partition_bytes()],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout)
                self.assertEqual(len(check.stdout.strip().splitlines()), 2, check.stdout)
                if floppy:
                    got = image_files(fx.floppy, sorted(floppy_after))
                    self.assertEqual(got, {k.upper(): v for k, v in floppy_after.items()})
                self.assertEqual(sorted(os.listdir(fx.root)).count(".C.IMG.rescue-image-work"), 0)
                self.assertEqual(memory_folders(fx.image), [])
                # The undo gives back the original image (and diskette) byte for byte.
                self.assertTrue(os.path.isfile(fx.journal()))
                self.assertEqual(os.stat(fx.journal()).st_mode & 0o777, 0o600)
                undo = fx.undo()
                self.assertEqual(undo.returncode, 0, undo.stderr)
                self.assertEqual(digest(fx.image), fx.original)
                self.assertFalse(os.path.exists(fx.journal()))
                if floppy:
                    self.assertEqual(digest(fx.floppy), floppy_before)
                    self.assertFalse(os.path.exists(fx.journal(fx.floppy)))

    def test_dry_run_changes_nothing(self):
        fx = Fixture(self, "fat16-partitioned")
        run = fx.run("--dry-run")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("replaced     C:\\WINDOWS\\SYSTEM\\USER32.DLL", run.stdout)
        self.assertIn("dry run", run.stdout)
        self.assertEqual(digest(fx.image), fx.original)
        self.assertEqual(sorted(os.listdir(fx.root)), ["C.IMG", "extra", "m"])

    # What a cut before each kind of step may leave in the image, and what
    # the next run's recovery must make of it: the old image, or (once the
    # journal is marked applied) the new one.
    CUT_OUTCOMES = [
        ("mdel ", "untouched", "old"), ("mcopy ", "untouched", "old"),
        ("mattrib ", "untouched", "old"), ("mmd ", "untouched", "old"),
        ("the check of", "untouched", "old"), ("writing the journal", "untouched", "old"),
        ("the middle of writing the journal", "untouched", "old"),
        ("writing range", "any", "old"), ("marking the journal", "any", "old"),
        ("the end of the write-back", "new", "new"),
    ]

    def cut_run(self, fx, step, *args, repair=True):
        """A run killed before its step'th step: the kind of that step, or
        None when the run went through."""
        run = fx.run(*args, env={"RESCUE_IMAGE_CUT_AT": str(step)}, repair=repair)
        if run.returncode == 0:
            return None
        self.assertEqual(run.returncode, -9, run.stderr)
        named = run.stderr.rsplit("cut before step %d: " % step, 1)
        self.assertEqual(len(named), 2, run.stderr)
        return named[1].strip()

    def assert_repaired(self, fx, damaged):
        self.assertNotEqual(mt("mtype", "-i", fx.target, "::/WINDOWS/SYSTEM/USER32.DLL"), damaged)
        copy = fx.partition_bytes()
        fatdisk.check(copy, "the repaired image")
        os.unlink(copy)

    def test_a_cut_at_any_step_leaves_the_old_image_or_the_new_one_after_recovery(self):
        fx = Fixture(self, "fat16-bare")
        pristine = os.path.join(fx.root, "pristine")
        shutil.copyfile(fx.image, pristine)
        damaged = mt("mtype", "-i", fx.target, "::/WINDOWS/SYSTEM/USER32.DLL")
        seen = set()
        step = 1
        while True:
            shutil.copyfile(pristine, fx.image)
            if os.path.exists(fx.journal()):
                os.unlink(fx.journal())
            name = self.cut_run(fx, step)
            if name is None:
                break
            outcome = [o for o in self.CUT_OUTCOMES if name.startswith(o[0])]
            self.assertTrue(outcome, name)
            _, right_after, recovered = outcome[0]
            seen.add(outcome[0][0])
            with self.subTest(step=step, cut_before=name):
                cut_image = digest(fx.image)
                if right_after == "untouched":
                    self.assertEqual(cut_image, fx.original)
                # Any run first finishes what the cut one left; --dry-run too.
                recovery = fx.run("--dry-run")
                self.assertEqual(recovery.returncode, 0, recovery.stderr)
                self.assertFalse(os.path.exists(fx.journal() + "-new"))
                if recovered == "old":
                    self.assertEqual(digest(fx.image), fx.original)
                    self.assertFalse(os.path.exists(fx.journal()))
                    if right_after == "any":
                        self.assertIn("old bytes are put back", recovery.stderr)
                else:
                    self.assertEqual(digest(fx.image), cut_image)
                    self.assertNotEqual(cut_image, fx.original)
                    self.assert_repaired(fx, damaged)
                    self.assertEqual(fx.undo().returncode, 0)
                    self.assertEqual(digest(fx.image), fx.original)
            step += 1
        self.assertLessEqual({o[0] for o in self.CUT_OUTCOMES[4:]}, seen)
        # The last run went through: the repaired image, its journal, and no
        # left-overs of the runs cut off before it.
        self.assert_repaired(fx, damaged)
        self.assertEqual(sorted(os.listdir(fx.root)),
                         [".C.IMG.rescue-image-undo", "C.IMG", "extra", "m", "pristine"])
        self.assertEqual(memory_folders(fx.image), [])
        # A cut at any step of an undo is finished by the next run: the
        # original image, byte for byte.
        repaired = os.path.join(fx.root, "repaired")
        shutil.copyfile(fx.image, repaired)
        shutil.copyfile(fx.journal(), os.path.join(fx.root, "journal"))
        step = 1
        while True:
            shutil.copyfile(repaired, fx.image)
            shutil.copyfile(os.path.join(fx.root, "journal"), fx.journal())
            name = self.cut_run(fx, step, "--undo", repair=False)
            if name is None:
                self.assertEqual(digest(fx.image), fx.original)
                break
            with self.subTest(undo_step=step, cut_before=name):
                recovery = fx.run("--dry-run")
                self.assertEqual(recovery.returncode, 0, recovery.stderr)
                if name.startswith("marking the journal"):
                    # Cut before the undo began: the repaired image, still undoable.
                    self.assertEqual(digest(fx.image), digest(repaired))
                    self.assertTrue(os.path.exists(fx.journal()))
                else:
                    self.assertIn("an undo was cut off; it is finished now", recovery.stderr)
                    self.assertEqual(digest(fx.image), fx.original)
                    self.assertFalse(os.path.exists(fx.journal()))
            step += 1
        self.assertGreater(step, 3)

    def test_the_undo_refuses_an_image_changed_since_the_run(self):
        fx = Fixture(self, "fat16-partitioned")
        self.assertEqual(fx.undo().stderr.count("no run to undo"), 1)
        self.assertEqual(fx.run().returncode, 0)
        # The repair wrote USER32.DLL, so its directory entry's sector is
        # one the journal holds.
        mt("mattrib", "-i", fx.target, "+h", "::/WINDOWS/SYSTEM/USER32.DLL")
        changed, journal = digest(fx.image), digest(fx.journal())
        for args in (("--dry-run",), ()):
            undo = fx.run("--undo", *args, repair=False)
            self.assertEqual(undo.returncode, 1, undo.stderr)
            self.assertIn("was changed after the last run", undo.stderr)
            self.assertIn("nothing was put back", undo.stderr)
            self.assertEqual((digest(fx.image), digest(fx.journal())), (changed, journal))
        # Taken back, the undo goes through.
        mt("mattrib", "-i", fx.target, "-h", "::/WINDOWS/SYSTEM/USER32.DLL")
        self.assertEqual(fx.undo().returncode, 0)
        self.assertEqual(digest(fx.image), fx.original)

    def test_the_undo_takes_back_the_last_run_alone(self):
        # Two images, each repaired by a run of its own; the undo of both
        # puts back the later run's bytes and leaves the earlier one's.
        fx = Fixture(self, "fat16-bare")
        later = os.path.join(fx.root, "LATER.IMG")
        shutil.copyfile(fx.image, later)
        self.assertEqual(fx.run().returncode, 0)
        repaired = digest(fx.image)
        run = subprocess.run([TOOL, "--cd", fx.cd, "--keys", KEYS, later], capture_output=True,
                             text=True, env=dict(os.environ, RESCUE_IMAGE_BUILD=BUILD))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotEqual(digest(later), fx.original)
        undo = subprocess.run([TOOL, "--undo", "--floppy", later, fx.image], capture_output=True,
                              text=True, env=dict(os.environ, RESCUE_IMAGE_BUILD=BUILD))
        self.assertEqual(undo.returncode, 0, undo.stderr)
        self.assertIn("of an earlier run than the last one", undo.stderr)
        self.assertEqual((digest(later), digest(fx.image)), (fx.original, repaired))
        self.assertTrue(os.path.exists(fx.journal()))
        self.assertFalse(os.path.exists(fx.journal(later)))

    def test_journals_that_cannot_be_trusted(self):
        fx = Fixture(self, "fat16-bare")
        self.assertEqual(fx.run().returncode, 0)
        repaired = digest(fx.image)
        with open(fx.journal(), "rb") as f:
            record = f.read()
        outside = os.path.join(fx.root, "outside")

        def truncated():
            with open(fx.journal(), "wb") as f:
                f.write(record[:len(record) // 2])

        def one_old_byte_changed():
            with open(fx.journal(), "wb") as f:
                f.write(record[:60] + bytes([record[60] ^ 1]) + record[61:])

        def a_link():
            os.unlink(fx.journal())
            _write(outside, record)
            os.symlink(outside, fx.journal())

        def another_size():
            with open(fx.image, "ab") as f:
                f.write(b"\0" * 512)
        # (what is done to the journal or the image, what --undo then says,
        # the status of a --dry-run after it, whether the journal is gone)
        cases = [
            (truncated, "not whole", 0, True),
            (one_old_byte_changed, "not whole", 0, True),
            (a_link, "is not an undo journal", 1, False),
            (another_size, "was written for", 0, False),
        ]
        for change, words, status, gone in cases:
            with self.subTest(change=change.__name__):
                change()
                before = digest(fx.image)
                run = fx.undo()
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(words, run.stderr)
                self.assertEqual(digest(fx.image), before)
                self.assertEqual(os.path.lexists(fx.journal()), not gone)
                dry = fx.run("--dry-run")
                self.assertEqual(dry.returncode, status, dry.stderr)
                self.assertEqual(digest(fx.image), before)
                # Back to the repaired image and its journal.
                if os.path.lexists(fx.journal()):
                    os.unlink(fx.journal())
                _write(fx.journal(), record)
                os.chmod(fx.journal(), 0o600)
                with open(fx.image, "r+b") as f:
                    f.truncate(fx.size)
                self.assertEqual(digest(fx.image), repaired)
        if os.path.exists(outside):
            with open(outside, "rb") as f:
                self.assertEqual(f.read(), record)

    def test_rescue_undo_puts_back_what_the_repair_saved(self):
        fx = Fixture(self, "fat16-bare")
        user32 = "::/WINDOWS/SYSTEM/USER32.DLL"
        damaged = mt("mtype", "-i", fx.target, user32)
        self.assertEqual(fx.run().returncode, 0)
        self.assertNotEqual(mt("mtype", "-i", fx.target, user32), damaged)
        undo = fx.run("--rescue-undo")
        self.assertEqual(undo.returncode, 0, undo.stderr)
        self.assertIn("rescue undo run", undo.stdout)
        self.assertEqual(mt("mtype", "-i", fx.target, user32), damaged)
        both = fx.run("--rescue-undo", "--undo")
        self.assertEqual(both.returncode, 2)

    def test_images_that_cannot_be_used_are_refused_and_left_alone(self):
        fx = Fixture(self, "fat16-partitioned")
        junk = os.path.join(fx.root, "JUNK.IMG")
        with open(junk, "wb") as f:
            f.write(b"\x00" * 1024 * 1024)
        cases = [
            ([junk], 1, "neither a FAT file system nor a disk"),
            (["--partition", "3", fx.image], 1, "no partition 3"),
            (["--partition", "9", fx.image], 2, "--partition takes 1 to 4"),
            ([hostile_image(fx.root, "cycle")], 1, "Circular cluster chain"),
            ([hostile_image(fx.root, "past-end")], 1, "out of range"),
            ([hostile_image(fx.root, "self")], 1, "point to containing directory"),
            ([hostile_image(fx.root, "deep")], 1, "deeper than any Windows 95 drive"),
            ([os.path.join(fx.root, "none.img")], 2, "is not a file"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                before = digest(args[-1]) if os.path.exists(args[-1]) else None
                run = subprocess.run([TOOL, "--keys", KEYS] + args, capture_output=True,
                                     text=True, env=dict(os.environ, RESCUE_IMAGE_BUILD=BUILD))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(words, run.stderr)
                self.assertLess(len(run.stderr), 800)
                if before:
                    self.assertEqual(digest(args[-1]), before)
        self.assertEqual(digest(fx.image), fx.original)

    def test_an_image_fsck_refuses_is_refused_while_it_is_unpacked(self):
        # The listing and the unpacking read the image itself while its work
        # copy is made and checked: a file system that fsck.fat refuses (a
        # chain that loops, behind many files to unpack) must still end the
        # run with fsck's finding, nothing unpacked left behind, and the
        # image's bytes and times as they were.
        root = tempfile.mkdtemp(prefix="rescue-image-test-")
        self.addCleanup(shutil.rmtree, root, True)
        fs = hostile.make("cycle", os.path.join(root, "fs"), root)
        files = os.path.join(root, "files")
        for d in range(6):
            os.makedirs(os.path.join(files, "DIR%d" % d))
            for n in range(60):
                with open(os.path.join(files, "DIR%d" % d, "F%03d.TXT" % n), "wb") as f:
                    f.write(bytes([n]) * (100 + 37 * n))
        mt("mcopy", "-s", "-m", "-i", fs.path, *[os.path.join(files, "DIR%d" % d)
                                                 for d in range(6)], "::/")
        image = os.path.join(root, "C.IMG")
        with open(fs.path, "rb") as src, open(image, "wb") as dst:
            dst.seek(1 << 20)
            dst.write(src.read())
        subprocess.run(["sfdisk", "-q", image], input=b"start=2048, type=6\n", check=True)
        for place in ("in memory", "beside the image"):
            with self.subTest(place=place):
                before, mtime = digest(image), os.stat(image).st_mtime_ns
                env = dict(os.environ, RESCUE_IMAGE_BUILD=BUILD,
                           RESCUE_IMAGE_MEMORY="0" if place == "beside the image" else "1")
                run = subprocess.run([TOOL, "--keys", KEYS, image], capture_output=True,
                                     text=True, env=env, timeout=120)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("Circular cluster chain", run.stderr)
                self.assertLess(len(run.stderr), 800)
                self.assertNotIn("rescue repair run", run.stdout)
                self.assertEqual((digest(image), os.stat(image).st_mtime_ns), (before, mtime))
                self.assertEqual(sorted(os.listdir(root)), ["BIG.BIN", "C.IMG", "files", "fs"])
                self.assertEqual(memory_folders(image), [])


def freedos_platform():
    import freedos
    if shutil.which("qemu-system-i386") is None:
        return None
    return freedos.find_platform(None, SOURCE)


@unittest.skipIf(freedos_platform() is None,
                 "qemu or the FreeDOS files are missing (scripts/setup.sh, $RESCUE_FREEDOS)")
class BothEngines(unittest.TestCase):
    def test_the_dos_engine_leaves_the_image_the_host_engine_leaves(self):
        fx = Fixture(self, "fat16-partitioned", stored=True)
        twin = os.path.join(fx.root, "TWIN.IMG")
        shutil.copyfile(fx.image, twin)
        host = fx.run()
        self.assertEqual(host.returncode, 0, host.stderr)
        dos = subprocess.run([TOOL, "--dos", "--cd", fx.cd, "--keys", KEYS, twin],
                             capture_output=True, text=True,
                             env=dict(os.environ, RESCUE_IMAGE_BUILD=BUILD))
        self.assertEqual(dos.returncode, 0, dos.stderr)
        self.assertIn("replaced     C:\\WINDOWS\\SYSTEM\\USER32.DLL", dos.stdout)
        self.assertEqual(dos.stdout.count("rescue repair run on"), 1, dos.stdout)
        twin_target = "%s@@%d" % (twin, fx.offset)
        paths = sorted(entry_lines(fx.target))
        self.assertEqual(paths, sorted(entry_lines(twin_target)))
        self.assertEqual(image_files(fx.target, paths), image_files(twin_target, paths))
        self.assertNotEqual(digest(twin), fx.original)
        check = subprocess.run(["fsck.fat", "-n", fx.partition_bytes(twin)],
                               capture_output=True, text=True)
        self.assertEqual((check.returncode, len(check.stdout.strip().splitlines())), (0, 2),
                         check.stdout)


class WriteBack(unittest.TestCase):
    """Changes made in an unpacked folder, written back entry by entry,
    without a repair run: the cases a repair of the test machine never meets."""

    def test_every_kind_of_change_comes_back_and_long_names_stay(self):
        work = tempfile.mkdtemp(prefix="rescue-image-writeback-")
        self.addCleanup(shutil.rmtree, work, True)
        image = os.path.join(work, "U.IMG")
        mt("mkfs.fat", "-C", "-F", "16", "-n", "KEEPME", image, "32768")
        source = os.path.join(work, "s")
        os.makedirs(source)
        for name in ("Long letter name.txt", "PLAIN.TXT", "GONE.TXT"):
            with open(os.path.join(source, name), "w") as f:
                f.write("old " + name)
        mt("mmd", "-i", image, "::/A Long Folder", "::/EMPTY")
        mt("mcopy", "-i", image, os.path.join(source, "Long letter name.txt"),
           os.path.join(source, "PLAIN.TXT"), "::/A Long Folder/")
        mt("mcopy", "-i", image, os.path.join(source, "GONE.TXT"), "::/")
        mt("mattrib", "-i", image, "+r", "+h", "::/A Long Folder/Long letter name.txt")
        mt("mattrib", "-i", image, "+h", "+s", "+r", "::/GONE.TXT")
        entries = fatdisk.listing(image, self.fail)
        self.assertEqual(sorted(entries), ["ALONGF~1", "ALONGF~1/LONGLE~1.TXT",
                                           "ALONGF~1/PLAIN.TXT", "EMPTY", "GONE.TXT"])
        self.assertEqual(entries["ALONGF~1/LONGLE~1.TXT"].attributes, 0x23)
        root = os.path.join(work, "c")
        os.mkdir(root)
        state = fatdisk.unpack(image, entries, root)
        long_file = os.path.join(root, "ALONGF~1", "LONGLE~1.TXT")
        os.chmod(long_file, 0o644)
        with open(long_file, "w") as f:
            f.write("new bytes for a long-named file")
        with open(os.path.join(root, "ALONGF~1", "PLAIN.TXT"), "w") as f:
            f.write("old PLAIN.TXT")                     # written again, same bytes
        os.unlink(os.path.join(root, "GONE.TXT"))
        os.rmdir(os.path.join(root, "EMPTY"))
        os.makedirs(os.path.join(root, "MADE", "INNER"))
        with open(os.path.join(root, "MADE", "INNER", "NEW.DAT"), "wb") as f:
            f.write(b"\x00\x01" * 3000)
        dosimage.set_host_attributes(os.path.join(root, "MADE", "INNER", "NEW.DAT"), 0x27, False)
        changes = fatdisk.differences(image, entries, state, root, os.path.join(work, "x"))
        self.assertEqual([d for d, _ in changes.written],
                         ["ALONGF~1/LONGLE~1.TXT", "MADE/INNER/NEW.DAT"])
        for step in fatdisk.apply_steps(image, entries, changes):
            fatdisk.run_step(step)
        after = fatdisk.listing(image, self.fail)
        self.assertEqual(sorted(after), ["ALONGF~1", "ALONGF~1/LONGLE~1.TXT", "ALONGF~1/PLAIN.TXT",
                                         "MADE", "MADE/INNER", "MADE/INNER/NEW.DAT"])
        self.assertEqual(after["ALONGF~1/LONGLE~1.TXT"].long, "Long letter name.txt")
        self.assertEqual(after["ALONGF~1/LONGLE~1.TXT"].attributes, 0x23)
        self.assertEqual(after["MADE/INNER/NEW.DAT"].attributes, 0x27)
        self.assertEqual(mt("mtype", "-i", image, "::/A Long Folder/Long letter name.txt"),
                         "new bytes for a long-named file")
        self.assertIn("KEEPME", mt("mlabel", "-s", "-i", image, "::"))
        fatdisk.check(image, image)

    def test_the_changed_sectors_are_found_from_the_work_copys_data_alone(self):
        # The work copy keeps zero blocks as holes and only its data is
        # compared with the image; that holds only while mtools never
        # leaves a hole where it changed bytes. The same changes made in a
        # copy written out whole must differ from the image in exactly the
        # sectors found, and the two copies must be the same bytes.
        work = tempfile.mkdtemp(prefix="rescue-image-sectors-")
        self.addCleanup(shutil.rmtree, work, True)
        image = os.path.join(work, "U.IMG")
        mt("mkfs.fat", "-C", "-F", "16", "-n", "SECTORS", image, "32768")
        _write(os.path.join(work, "ZEROS.BIN"), bytes(9 << 20))
        _write(os.path.join(work, "GONE.TXT"), b"gone\r\n" * 900)
        _write(os.path.join(work, "KEEP.TXT"), b"kept\r\n" * 50)
        mt("mcopy", "-m", "-i", image, *[os.path.join(work, n) for n in
                                         ("ZEROS.BIN", "GONE.TXT", "KEEP.TXT")], "::/")
        _write(os.path.join(work, "ZEROS.BIN"), b"\x01" * (3 << 20) + bytes(6 << 20))
        _write(os.path.join(work, "NEW.DAT"), bytes(range(256)) * 40000)
        whole, sparse = os.path.join(work, "whole"), os.path.join(work, "sparse")
        shutil.copyfile(image, whole)
        with open(sparse, "wb") as f:
            f.truncate(os.path.getsize(image))
        fatdisk.copy_region(image, sparse, 0, os.path.getsize(image), 0)
        with open(sparse, "rb") as f:
            self.assertLess(os.lseek(f.fileno(), 0, os.SEEK_HOLE), os.path.getsize(image))
        for target in (whole, sparse):
            mt("mdel", "-i", target, "::/GONE.TXT")
            mt("mcopy", "-o", "-m", "-i", target, os.path.join(work, "ZEROS.BIN"),
               os.path.join(work, "NEW.DAT"), "::/")
            mt("mattrib", "-i", target, "+r", "::/KEEP.TXT")
        with open(whole, "rb") as f:
            whole_bytes = f.read()
        with open(sparse, "rb") as f:
            self.assertTrue(f.read() == whole_bytes, "the two copies differ")
        with open(image, "rb") as f:
            old = f.read()
        expected = []
        for at in range(0, len(old), 512):
            if old[at:at + 512] != whole_bytes[at:at + 512]:
                if expected and sum(expected[-1]) == at:
                    expected[-1] = (expected[-1][0], expected[-1][1] + 512)
                else:
                    expected.append((at, 512))
        self.assertGreater(len(expected), 3)
        self.assertEqual(undojournal.changed_ranges(sparse, image, 0), expected)


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def _same_size_content(root):
    # Written at once after the unpacking, within the clock step it may
    # have ended in: the same size and the same inode, other bytes.
    with open(os.path.join(root, "DOCS", "NOTE.TXT"), "r+b") as f:
        f.write(b"N")


def _rename_folder(root):
    os.rename(os.path.join(root, "DOCS", "DEEP"), os.path.join(root, "DOCS", "MOVED"))


class ChangeFinding(unittest.TestCase):
    """The changes a run made in an unpacked folder are found from what
    moved since the unpacking; each kind of change must be found as a
    reading of the whole folder finds it, and come back into the image."""

    CHANGES = [
        ("new file", lambda r: _write(os.path.join(r, "DOCS", "DEEP", "NEW.DAT"), b"new\r\n")),
        ("new file, lower-case host name", lambda r: _write(os.path.join(r, "low.txt"), b"low")),
        ("content change, same size", _same_size_content),
        ("content change, other size",
         lambda r: _write(os.path.join(r, "ROOT.TXT"), b"a longer root file\r\n")),
        ("attribute-only change",
         lambda r: dosimage.set_host_attributes(os.path.join(r, "DOCS", "NOTE.TXT"), 0x23, False)),
        ("folder attribute change",
         lambda r: dosimage.set_host_attributes(os.path.join(r, "DOCS"), 0x12, True)),
        ("delete", lambda r: os.unlink(os.path.join(r, "DOCS", "DEEP", "INNER.BIN"))),
        ("rename", lambda r: os.rename(os.path.join(r, "ROOT.TXT"), os.path.join(r, "DOCS", "R.TXT"))),
        ("new folder", lambda r: os.makedirs(os.path.join(r, "DOCS", "DEEP", "N1", "N2"))),
        ("removed folder", lambda r: os.rmdir(os.path.join(r, "EMPTY"))),
        ("renamed folder", _rename_folder),
    ]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="rescue-image-changes-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.image = os.path.join(self.work, "U.IMG")
        mt("mkfs.fat", "-C", "-F", "12", "-n", "CHANGES", self.image, "2048")
        source = os.path.join(self.work, "s")
        os.makedirs(source)
        for name, data in (("ROOT.TXT", b"root file\r\n"), ("NOTE.TXT", b"note text\r\n"),
                           ("INNER.BIN", bytes(range(256)) * 9)):
            _write(os.path.join(source, name), data)
        mt("mmd", "-i", self.image, "::/DOCS", "::/DOCS/DEEP", "::/EMPTY")
        mt("mcopy", "-i", self.image, os.path.join(source, "ROOT.TXT"), "::/")
        mt("mcopy", "-i", self.image, os.path.join(source, "NOTE.TXT"), "::/DOCS/")
        mt("mcopy", "-i", self.image, os.path.join(source, "INNER.BIN"), "::/DOCS/DEEP/")
        mt("mattrib", "-i", self.image, "+h", "::/DOCS/NOTE.TXT")

    def test_each_kind_of_change_is_found_and_written_back(self):
        for n, (kind, change) in enumerate(self.CHANGES):
            with self.subTest(change=kind):
                image = os.path.join(self.work, "%d.IMG" % n)
                shutil.copyfile(self.image, image)
                entries = fatdisk.listing(image, self.fail)
                root = os.path.join(self.work, "c%d" % n)
                os.mkdir(root)
                state = fatdisk.unpack(image, entries, root)
                unchanged, moved = fatdisk.changed_tree(root, entries, state)
                self.assertEqual(moved, set())
                change(root)
                now, moved = fatdisk.changed_tree(root, entries, state)
                whole = fatdisk.host_tree(root)
                self.assertEqual(now, whole)
                self.assertTrue(moved or now != unchanged)
                changes = fatdisk.differences(image, entries, state, root,
                                              os.path.join(self.work, "x"))
                self.assertFalse(changes.empty())
                for step in fatdisk.apply_steps(image, entries, changes):
                    fatdisk.run_step(step)
                # The image's listing (mdir, mattrib) and bytes are now the folder's.
                after = fatdisk.listing(image, self.fail)
                self.assertEqual({d: (e.is_dir, e.attributes) for d, e in after.items()},
                                 {d: (v[0], v[1]) for d, v in whole.items()})
                files = sorted(d for d, v in whole.items() if not v[0])
                self.assertEqual({d: v[0] for d, v in image_files(image, files).items()},
                                 {d: digest(whole[d][2]) for d in files})
                fatdisk.check(image, kind)

    def test_a_link_made_by_the_run_is_refused(self):
        entries = fatdisk.listing(self.image, self.fail)
        root = os.path.join(self.work, "c")
        os.mkdir(root)
        state = fatdisk.unpack(self.image, entries, root)
        os.symlink("/etc/passwd", os.path.join(root, "DOCS", "LINK.TXT"))
        with self.assertRaisesRegex(dosimage.ImageError, "LINK.TXT is a symbolic link"):
            fatdisk.changed_tree(root, entries, state)


if __name__ == "__main__":
    unittest.main()
