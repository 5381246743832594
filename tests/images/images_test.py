#!/usr/bin/env python3
"""tools/mkimage and scripts/dosbox-run on real machine folders.

Run by ctest with the build folder in PROJECT_BINARY_DIR (for mkmachine)
and the source folder in PROJECT_SOURCE_DIR. The runs in DOSBox use small
.COM programs assembled here, so they need neither the DOS build nor its
stand-ins; they are skipped only when dosbox is not installed.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("PROJECT_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.realpath(__file__))))
BUILD = os.environ.get("PROJECT_BINARY_DIR") or os.path.join(SOURCE, "build")
sys.path.insert(0, os.path.join(SOURCE, "tools", "mkimage"))
import dosimage  # noqa: E402
import machineimages  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import hostile  # noqa: E402

MKMACHINE = os.path.join(BUILD, "tools", "mkmachine", "mkmachine")
RUNNER = os.path.join(SOURCE, "scripts", "dosbox-run")
OFFSET = dosimage.PARTITION_OFFSET
# A program that ends at once (mov ax,4C00h; int 21h), for the placeholders.
_RUNNABLE_DIR = tempfile.mkdtemp(prefix="images-runnable-")
atexit.register(shutil.rmtree, _RUNNABLE_DIR, True)
RUNNABLE = os.path.join(_RUNNABLE_DIR, "OK.COM")
with open(RUNNABLE, "wb") as _f:
    _f.write(b"\xB8\x00\x4C\xCD\x21")


def mtools(*args):
    return dosimage.run(list(args))


def tree(root):
    """Every entry below root: relative path -> (attributes, bytes)."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            is_dir = os.path.isdir(path)
            data = b""
            if not is_dir:
                with open(path, "rb") as f:
                    data = f.read()
            out[os.path.relpath(path, root)] = (dosimage.host_attributes(path, is_dir), data)
    return out


def image_attributes(image, offset):
    """DOS path -> attribute letters, as mattrib lists them."""
    target = dosimage._mtools_target(image, offset)
    out = {}
    for line in mtools("mattrib", "-/", "-X", "-i", target, "::").splitlines():
        at = line.find("::/")
        out[line[at:]] = line[:at].strip()
    return out




class Machine:
    def __init__(self, test, scenario="healthy", extra=()):
        self.root = tempfile.mkdtemp(prefix="images-test-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, "m")
        subprocess.run([MKMACHINE, "--scenario", scenario] + list(extra) + [self.dir],
                       check=True, stdout=subprocess.DEVNULL)
        self.images = os.path.join(self.root, "img")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, rel, data, attributes=None):
        path = self.path(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if attributes is not None:
            dosimage.set_host_attributes(path, attributes, False)

    def ini(self, text):
        with open(self.path("MACHINE.INI"), "a") as f:
            f.write(text)


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.m = Machine(self)
        m = self.m
        m.write("c/DEEP/ER/STILL/FILE.TXT", b"deep\r\n", 0x23)
        m.write("c/DEEP/EMPTY.DAT", b"")
        m.write("c/lower.txt", b"small letters")          # shown to DOS as LOWER.TXT
        m.write("c/Long File Name.txt", b"not for DOS")    # invisible to DOS
        m.write("c/TOOLONGNAME.TXT", b"not 8.3")
        os.makedirs(m.path("c", "HIDDEN"))
        dosimage.set_host_attributes(m.path("c", "HIDDEN"), 0x12, True)
        os.makedirs(m.path("c", "EMPTYDIR"))
        m.write("floppy/README.TXT", b"diskette", 0x01)

    def test_images_hold_every_dos_file_with_its_attributes_in_name_order(self):
        manifest = machineimages.write_machine(self.m.dir, self.m.images, runnable=RUNNABLE)
        c = manifest["drives"]["C"]["image"]
        attrs = image_attributes(c, OFFSET)
        self.assertEqual(attrs["::/IO.SYS"], "ASHR")
        self.assertEqual(attrs["::/DEEP/ER/STILL/FILE.TXT"], "AHR")
        self.assertEqual(attrs["::/DEEP/EMPTY.DAT"], "A")
        self.assertEqual(attrs["::/HIDDEN"], "DH")
        self.assertEqual(attrs["::/EMPTYDIR"], "D")
        self.assertIn("::/LOWER.TXT", attrs)
        self.assertNotIn("::/TOOLONGNAME.TXT", attrs)
        self.assertFalse([p for p in attrs if "LONG" in p.upper() and "FILE" in p.upper()])
        # The order a DOS search meets them: by upper-case name.
        root = [p[3:] for p in attrs if p.count("/") == 1 and p != "::/"]
        self.assertEqual(root, sorted(root))
        self.assertIn("WINDOWS", root)
        target = dosimage._mtools_target(c, OFFSET)
        self.assertEqual(subprocess.run(["mtype", "-i", target, "::/LOWER.TXT"],
                                        capture_output=True, env=dosimage._env()).stdout,
                         b"small letters")
        a = manifest["drives"]["A"]["image"]
        self.assertEqual(os.path.getsize(a), 1474560)
        self.assertEqual(image_attributes(a, 0)["::/README.TXT"], "R")  # no archive bit
        iso = manifest["drives"]["E"]["image"]
        listing = subprocess.run(["isoinfo", "-f", "-i", iso], capture_output=True,
                                 text=True).stdout.split()
        self.assertIn("/WIN95/MINI.CAB;1", listing)

    def test_reading_back_unchanged_images_changes_nothing(self):
        before = tree(self.m.dir)
        machineimages.write_machine(self.m.dir, self.m.images, runnable=RUNNABLE)
        self.assertEqual(machineimages.read_machine(self.m.images), [])
        self.assertEqual(tree(self.m.dir), before)

    def test_reading_back_takes_every_change_of_the_image(self):
        manifest = machineimages.write_machine(self.m.dir, self.m.images, runnable=RUNNABLE)
        target = dosimage._mtools_target(manifest["drives"]["C"]["image"], OFFSET)
        new = os.path.join(self.m.root, "NEW.BIN")
        with open(new, "wb") as f:
            f.write(bytes(range(256)) * 300)
        mtools("mattrib", "-i", target, "-r", "-s", "-h", "::/IO.SYS")
        mtools("mdel", "-i", target, "::/IO.SYS")
        mtools("mcopy", "-i", target, new, "::/DEEP/ER/NEW.BIN")
        mtools("mattrib", "-i", target, "+h", "+s", "::/DEEP/ER/NEW.BIN")
        mtools("mattrib", "-i", target, "-h", "-r", "-a", "::/DEEP/ER/STILL/FILE.TXT")
        mtools("mmd", "-i", target, "::/MADE")
        mtools("mrd", "-i", target, "::/EMPTYDIR")
        mtools("mattrib", "-i", target, "-h", "::/HIDDEN")
        changes = machineimages.read_machine(self.m.images)
        self.assertIn("C: deleted IO.SYS", changes)
        self.assertIn("C: made DEEP/ER/NEW.BIN", changes)
        m = self.m
        self.assertFalse(os.path.exists(m.path("c", "IO.SYS")))
        self.assertEqual(open(m.path("c", "DEEP", "ER", "NEW.BIN"), "rb").read(),
                         bytes(range(256)) * 300)
        self.assertEqual(dosimage.host_attributes(m.path("c", "DEEP", "ER", "NEW.BIN"), False), 0x26)
        self.assertEqual(dosimage.host_attributes(m.path("c", "DEEP", "ER", "STILL", "FILE.TXT"),
                                                  False), 0x00)
        self.assertTrue(os.path.isdir(m.path("c", "MADE")))
        self.assertFalse(os.path.exists(m.path("c", "EMPTYDIR")))
        self.assertEqual(dosimage.host_attributes(m.path("c", "HIDDEN"), True), 0x10)
        # What DOS cannot see stays; a file in small letters keeps its name.
        self.assertEqual(open(m.path("c", "Long File Name.txt"), "rb").read(), b"not for DOS")
        self.assertTrue(os.path.exists(m.path("c", "TOOLONGNAME.TXT")))
        self.assertTrue(os.path.exists(m.path("c", "lower.txt")))
        self.assertFalse(os.path.exists(m.path("c", "LOWER.TXT")))

    def test_a_stand_in_written_in_place_leaves_the_folders_file(self):
        stand_in = os.path.join(self.m.root, "OK.COM")
        with open(stand_in, "wb") as f:
            f.write(b"\xB8\x00\x4C\xCD\x21")
        before = tree(self.m.dir)
        overrides = {"C:MEDICBOX/SCANDISK.EXE": stand_in, "C:MEDICBOX/NEWPROG.EXE": stand_in}
        manifest = machineimages.write_machine(self.m.dir, self.m.images, overrides, runnable=RUNNABLE)
        target = dosimage._mtools_target(manifest["drives"]["C"]["image"], OFFSET)
        out = subprocess.run(["mtype", "-i", target, "::/MEDICBOX/SCANDISK.EXE"],
                             capture_output=True, env=dosimage._env()).stdout
        self.assertEqual(out, b"\xB8\x00\x4C\xCD\x21")
        self.assertEqual(machineimages.read_machine(self.m.images), [])
        self.assertEqual(tree(self.m.dir), before)

    def test_free_space_is_what_free_says_in_whole_clusters(self):
        self.m.ini("")
        ini = open(self.m.path("MACHINE.INI")).read().replace("C=c\n", "C=c, free=100000\n")
        open(self.m.path("MACHINE.INI"), "w").write(ini)
        manifest = machineimages.write_machine(self.m.dir, self.m.images, runnable=RUNNABLE)
        target = dosimage._mtools_target(manifest["drives"]["C"]["image"], OFFSET)
        listing = mtools("mdir", "-i", target, "::")
        free = int(listing.strip().splitlines()[-1].split("bytes")[0].replace(" ", ""))
        self.assertEqual(free, 100000 // 2048 * 2048)

    def test_a_cluster_size_the_machine_names_is_the_images(self):
        for cluster, free in ((512, 3000), (8192, 20000)):
            m = Machine(self)
            with open(m.path("MACHINE.INI")) as f:
                ini = f.read()
            with open(m.path("MACHINE.INI"), "w") as f:
                f.write(ini.replace("C=c\n", "C=c, free=%d, cluster=%d\n" % (free, cluster)))
            manifest = machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
            image = manifest["drives"]["C"]["image"]
            self.assertEqual(dosimage._bpb(image, OFFSET)["cluster"], cluster)
            listing = mtools("mdir", "-i", dosimage._mtools_target(image, OFFSET), "::")
            left = int(listing.strip().splitlines()[-1].split("bytes")[0].replace(" ", ""))
            self.assertEqual(left, free // cluster * cluster)

    def test_a_diskette_that_does_not_fit_is_refused(self):
        self.m.write("floppy/BIG.DAT", os.urandom(1500000))
        with self.assertRaises(dosimage.ImageError) as e:
            machineimages.write_machine(self.m.dir, self.m.images, runnable=RUNNABLE)
        self.assertIn("1.44 MB", str(e.exception))

    def test_the_command_line_tool(self):
        tool = os.path.join(SOURCE, "tools", "mkimage", "mkimage")
        refused = subprocess.run([tool, "write", self.m.dir, self.m.images], capture_output=True,
                                 text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("placeholder that would hang a real DOS", refused.stderr)
        self.assertFalse(os.path.exists(self.m.images))
        stand_ins = tempfile.mkdtemp(prefix="images-standins-")
        self.addCleanup(shutil.rmtree, stand_ins, True)
        for name in ("OK.EXE", "EXTRACT.EXE"):
            shutil.copyfile(RUNNABLE, os.path.join(stand_ins, name))
        run = subprocess.run([tool, "write", self.m.dir, self.m.images, "--stand-ins", stand_ins],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("C: hdd", run.stdout)
        target = dosimage._mtools_target(os.path.join(self.m.images, "C.IMG"), OFFSET)
        for program in ("MEDICBOX/SCANDISK.EXE", "MEDICBOX/WELLNESS.EXE", "MEDKIT/STARTUP/RESCUE.EXE"):
            self.assertEqual(subprocess.run(["mtype", "-i", target, "::/" + program],
                                            capture_output=True, env=dosimage._env()).stdout,
                             b"\xB8\x00\x4C\xCD\x21", program)
        back = subprocess.run([os.path.join(SOURCE, "tools", "mkimage", "mkimage"), "read",
                               self.m.images], capture_output=True, text=True)
        self.assertEqual((back.returncode, back.stdout), (0, ""), back.stderr)
        bad = subprocess.run([os.path.join(SOURCE, "tools", "mkimage", "mkimage"), "write"],
                             capture_output=True, text=True)
        self.assertEqual(bad.returncode, 2)


class Refusals(unittest.TestCase):
    """What the image tools cannot carry is refused before anything is
    written, and a hostile image ends a read quickly with a short message."""

    def test_symbolic_links_under_a_drive_are_refused_by_name(self):
        outside = tempfile.mkdtemp(prefix="images-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        victim = os.path.join(outside, "VICTIM.INI")
        with open(victim, "w") as f:
            f.write("outside the machine\n")
        for rel, target in (("c/WINDOWS/WIN.INI", victim), ("c/LINKED", outside),
                            ("floppy/X.TXT", "/nonexistent")):
            with self.subTest(link=rel):
                m = Machine(self)
                os.rename(m.path(rel), m.path(rel) + ".old") if os.path.exists(m.path(rel)) \
                    else None
                os.symlink(target, m.path(rel))
                with self.assertRaises(dosimage.ImageError) as e:
                    machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
                self.assertIn(m.path(rel), str(e.exception))
                self.assertFalse(os.path.exists(m.images))
        # A link that turns up between writing and reading back is not
        # written through.
        m = Machine(self)
        machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
        os.unlink(m.path("c", "WINDOWS", "WIN.INI"))
        os.symlink(victim, m.path("c", "WINDOWS", "WIN.INI"))
        with self.assertRaises(dosimage.ImageError) as e:
            machineimages.read_machine(m.images)
        self.assertIn("WIN.INI", str(e.exception))
        self.assertEqual(open(victim).read(), "outside the machine\n")

    def test_hostile_images_fail_fast_with_a_short_message(self):
        expected = {"cycle": "loop", "past-end": "Bad FAT entry", "self": "contains itself",
                    "deep": "deeper than any"}
        for kind in hostile.KINDS:
            with self.subTest(kind=kind):
                work = tempfile.mkdtemp(prefix="images-hostile-")
                self.addCleanup(shutil.rmtree, work, True)
                image = os.path.join(work, "H.IMG")
                hostile.make(kind, image, work)
                root = os.path.join(work, "c")
                os.mkdir(root)
                with self.assertRaises(dosimage.ImageError) as e:
                    dosimage.read_fat(image, 0, root, warn=lambda text: None)
                self.assertIn(expected[kind], str(e.exception))
                self.assertLess(len(str(e.exception)), 400, str(e.exception))
                self.assertEqual(os.listdir(root), [])

    def test_names_no_dos_can_hold_are_skipped_with_a_warning(self):
        work = tempfile.mkdtemp(prefix="images-names-")
        self.addCleanup(shutil.rmtree, work, True)
        image = os.path.join(work, "N.IMG")
        fs = hostile.Fat16(image)
        good = os.path.join(work, "GOOD.TXT")
        with open(good, "wb") as f:
            f.write(b"good")
        fs.put(good, "GOOD.TXT")
        bad = [b"..\\ESC TXT", b"A/B     TXT", b"CON     TXT", b"NUL        ", b"WITH SPCTXT",
               b"\xe9T\xe9    TXT"]
        for i, raw in enumerate(bad, 1):
            fs.write(fs.root + 32 * i, raw + b"\x20" + bytes(20))
        root = os.path.join(work, "c")
        os.mkdir(root)
        warnings = []
        changes = dosimage.read_fat(image, 0, root, warn=warnings.append)
        self.assertEqual(os.listdir(root), ["GOOD.TXT"])
        self.assertEqual(changes, ["made GOOD.TXT"])
        self.assertEqual(len(warnings), len(bad), warnings)
        self.assertTrue(all("left as it is" in w for w in warnings))

    def test_an_empty_drive_writes_and_reads_back(self):
        m = Machine(self)
        shutil.rmtree(m.path("floppy"))
        os.mkdir(m.path("floppy"))
        before = tree(m.dir)
        machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
        self.assertEqual(machineimages.read_machine(m.images), [])
        self.assertEqual(tree(m.dir), before)

    def test_the_manifest_is_read_from_anywhere(self):
        m = Machine(self)
        tool = os.path.join(SOURCE, "tools", "mkimage", "mkimage")
        for name in ("OK.EXE", "EXTRACT.EXE"):
            shutil.copyfile(RUNNABLE, os.path.join(m.root, name))
        write = subprocess.run([tool, "write", "m", "outv", "--stand-ins", "."], cwd=m.root,
                               capture_output=True, text=True)
        self.assertEqual(write.returncode, 0, write.stderr)
        read = subprocess.run([tool, "read", os.path.join(m.root, "outv")], cwd="/",
                              capture_output=True, text=True)
        self.assertEqual((read.returncode, read.stdout), (0, ""), read.stderr)


class RescueDiskette(unittest.TestCase):
    def test_the_diskette_holds_the_floppy_layout_with_the_program(self):
        m = Machine(self, "floppy")
        program = os.path.join(m.root, "RESCUE.EXE")
        with open(program, "wb") as f:
            f.write(b"MZ the DOS build")
        image = os.path.join(m.root, "RESCUE.IMG")
        mkfloppy = os.path.join(SOURCE, "scripts", "mkfloppy")
        refused = subprocess.run([mkfloppy, "--machine", m.dir, "--program", program, image],
                                 capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("SCANDISK.EXE is a placeholder", refused.stderr)
        self.assertFalse(os.path.exists(image))
        run = subprocess.run([mkfloppy, "--machine", m.dir, "--program", program, "--stand-ins",
                              image], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(os.path.getsize(image), 1474560)
        attrs = image_attributes(image, 0)
        self.assertEqual(attrs["::/IO.SYS"], "ASHR")
        self.assertEqual(attrs["::/MSDOS.SYS"], "ASHR")
        names = sorted(p[3:] for p in attrs if p != "::/")
        self.assertEqual(names, sorted(os.listdir(m.path("floppy"))))
        target = dosimage._mtools_target(image, 0)
        self.assertEqual(subprocess.run(["mtype", "-i", target, "::/RESCUE.EXE"],
                                        capture_output=True, env=dosimage._env()).stdout,
                         b"MZ the DOS build")
        with open(m.path("floppy", "EDISKCHK.DAT"), "rb") as f:
            index = f.read()
        self.assertEqual(subprocess.run(["mtype", "-i", target, "::/EDISKCHK.DAT"],
                                        capture_output=True, env=dosimage._env()).stdout, index)
        self.assertIn("RESCUE", mtools("mlabel", "-s", "-i", target, "::"))
        with open(os.path.join(BUILD, "dos", "tools", "OK.EXE"), "rb") as f:
            self.assertEqual(subprocess.run(["mtype", "-i", target, "::/SCANDISK.EXE"],
                                            capture_output=True, env=dosimage._env()).stdout,
                             f.read())
        missing = subprocess.run([os.path.join(SOURCE, "scripts", "mkfloppy"), "--machine", m.dir,
                                  "--stand-ins", "--program", program + ".gone", image + "2"],
                                 capture_output=True, text=True)
        self.assertEqual(missing.returncode, 1)
        self.assertFalse(os.path.exists(image + "2"))


def assemble(test, source):
    """A .COM program from GNU as source (16-bit, origin 100h)."""
    work = tempfile.mkdtemp(prefix="images-asm-")
    test.addCleanup(shutil.rmtree, work, True)
    with open(os.path.join(work, "p.S"), "w") as f:
        f.write(".code16\n.globl _start\n_start:\n" + source)
    subprocess.run(["as", "--32", "-o", os.path.join(work, "p.o"), os.path.join(work, "p.S")],
                   check=True)
    com = os.path.join(work, "P.COM")
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "--oformat", "binary", "-o", com,
                    os.path.join(work, "p.o")], check=True)
    return com


# Makes C:\NEW.TXT hidden, deletes C:\AUTOEXEC.BAT, makes C:\NEWDIR, and
# ends with the attribute byte of C:\IO.SYS as its exit code.
CHANGER = r"""
  mov $0x3c00, %ax; mov $2, %cx; mov $newf, %dx; int $0x21; jc fail
  mov %ax, %bx; mov $0x4000, %ax; mov $5, %cx; mov $hello, %dx; int $0x21
  mov $0x3e00, %ax; int $0x21
  mov $0x4100, %ax; mov $autoexec, %dx; int $0x21
  mov $0x3900, %ax; mov $newdir, %dx; int $0x21
  mov $0x4300, %ax; mov $iosys, %dx; int $0x21; jc fail
  mov %cl, %al; mov $0x4c, %ah; int $0x21
fail:
  mov $0x4c01, %ax; int $0x21
newf: .asciz "C:\\NEW.TXT"
hello: .ascii "hello"
autoexec: .asciz "C:\\AUTOEXEC.BAT"
newdir: .asciz "C:\\NEWDIR"
iosys: .asciz "C:\\IO.SYS"
"""


@unittest.skipIf(shutil.which("dosbox") is None,
                 "dosbox is not installed (scripts/setup.sh installs it)")
class Runner(unittest.TestCase):
    def setUp(self):
        # Stand-ins that only exit 0, in a build folder of this test's own.
        self.build = tempfile.mkdtemp(prefix="images-build-")
        self.addCleanup(shutil.rmtree, self.build, True)
        tools = os.path.join(self.build, "dos", "tools")
        os.makedirs(tools)
        for name in ("OK.EXE", "EXTRACT.EXE", "MOVE.EXE"):
            with open(os.path.join(tools, name), "wb") as f:
                f.write(b"\xB8\x00\x4C\xCD\x21")

    def run_dos(self, machine, program, *extra):
        env = dict(os.environ, PROJECT_BINARY_DIR=self.build)
        return subprocess.run([RUNNER, "--machine", machine.dir, "--program", program]
                              + list(extra), capture_output=True, text=True, env=env)

    def test_the_program_runs_on_the_images_and_its_changes_come_back(self):
        m = Machine(self)
        before = tree(m.dir)
        trace = os.path.join(m.root, "trace")
        run = self.run_dos(m, assemble(self, CHANGER), "--trace", trace)
        self.assertEqual(run.returncode, 0x27, run.stderr)   # IO.SYS as DOS saw it
        after = tree(m.dir)
        self.assertEqual(after.pop(os.path.join("c", "NEW.TXT")), (0x02, b"hello"))
        self.assertTrue(os.path.isdir(m.path("c", "NEWDIR")))
        after.pop(os.path.join("c", "NEWDIR"))
        self.assertEqual(before.pop(os.path.join("c", "AUTOEXEC.BAT"))[0], 0x20)
        # Everything else as it was, the program's own file included.
        self.assertEqual(after, before)
        self.assertEqual(open(trace).read(), "end 39\n")

    def test_exit_codes_come_out_whole(self):
        m = Machine(self)
        for code in (0, 1, 3, 200, 255):
            program = assemble(self, "mov $0x4c%02x, %%ax; int $0x21\n" % code)
            self.assertEqual(self.run_dos(m, program).returncode, code)

    def test_several_cases_in_one_start(self):
        machines = [Machine(self), Machine(self, "nocd")]
        batch = os.path.join(machines[0].root, "batch")
        status = [os.path.join(m.root, "status") for m in machines]
        with open(batch, "w") as f:
            for m, s in zip(machines, status):
                f.write('{"machine": "%s", "status": "%s"}\n' % (m.dir, s))
        run = self.run_dos(machines[0], assemble(self, CHANGER), "--batch", batch)
        self.assertEqual(run.returncode, 0, run.stderr)
        for m, s in zip(machines, status):
            self.assertEqual(open(s).read(), "39\n")
            self.assertTrue(os.path.exists(m.path("c", "NEW.TXT")))

    def test_what_images_cannot_carry_is_refused_before_anything_runs(self):
        cases = [
            ("C=c\n", "C=c, notready\n", "notready"),
            ("C=c\n", "C=c, network\n", "network"),
            ("A=floppy\n", "A=floppy\nD=, subst=C:\\WINDOWS\n", "subst"),
            ("C=c\n", "C=c, free=100\n", "free=100"),
            ("C=c\n", "C=c, cluster=1000\n", "a power of two"),
            ("A=floppy\n", "A=floppy, cluster=4096\n", "clusters of 512 bytes"),
            ("SCANDISK=ok\n", "SCANDISK=fail\n", "SCANDISK=fail has no DOS stand-in"),
            ("windows=0\n", "windows=1\n", "windows=1"),
            ("C=c\n", "C=c\n", "WIN.INI is a symbolic link"),
        ]
        for old, new, words in cases:
            m = Machine(self)
            ini = open(m.path("MACHINE.INI")).read()
            self.assertIn(old, ini)
            open(m.path("MACHINE.INI"), "w").write(ini.replace(old, new))
            if "symbolic" in words:
                os.unlink(m.path("c", "WINDOWS", "WIN.INI"))
                os.symlink(m.path("c", "WINDOWS", "SYSTEM.INI"), m.path("c", "WINDOWS", "WIN.INI"))
            before = tree(m.dir)
            run = self.run_dos(m, assemble(self, CHANGER))
            self.assertEqual(run.returncode, 2, (words, run.stderr))
            self.assertIn(words, run.stderr)
            self.assertEqual(tree(m.dir), before)


@unittest.skipIf(shutil.which("dosbox") is None,
                 "dosbox is not installed (scripts/setup.sh installs it)")
class RunnerTellsTheOutcome(unittest.TestCase):
    """The DOS build in DOSBox: what rescue says at the end of a headless
    run, dosbox-run says too."""

    def test_keys_used_up_and_files_not_repaired(self):
        program = os.path.join(BUILD, "dos", "RESCUE.EXE")
        self.assertTrue(os.path.isfile(program), "the build writes " + program)
        enough = "{Enter}" * 8
        cases = [
            # No diskette: IO.SYS has no source, and the screen says so.
            (enough, True, 0, "not repaired  1 file", None),
            ("{Enter}", False, 3, None,
             'screen 2 waits for a key and the key script has none left: "Rescue has finished."'),
        ]
        for keys, no_floppy, status, out, err in cases:
            with self.subTest(keys=keys):
                m = Machine(self, "broken", ["--stored-cabinets"])
                if no_floppy:
                    ini = open(m.path("MACHINE.INI")).read().replace("A=floppy\n", "")
                    open(m.path("MACHINE.INI"), "w").write(ini)
                run = subprocess.run([RUNNER, "--machine", m.dir, "--keys", keys],
                                     capture_output=True, text=True,
                                     env=dict(os.environ, PROJECT_BINARY_DIR=BUILD))
                self.assertEqual(run.returncode, status, run.stderr)
                if out:
                    self.assertIn(out, run.stdout)
                    self.assertIn("replaced     C:\\WINDOWS\\SYSTEM\\USER32.DLL", run.stdout)
                else:
                    self.assertNotIn("not repaired", run.stdout)
                if err:
                    self.assertIn(err, run.stderr)


if __name__ == "__main__":
    unittest.main()
