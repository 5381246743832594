#!/usr/bin/env python3
"""scripts/dosbox-run --engine freedos and scripts/mkfloppy --bootable: DOS
programs under the FreeDOS kernel in QEMU, on disk images of real machine
folders.

The FreeDOS files come from $RESCUE_FREEDOS or ../shared/dos-platform beside
the source tree; without them, or without qemu-system-i386, every test
skips with one line saying so. Small .COM programs assembled here stand for
the DOS build, except in the bootable diskette's test, which repairs a
broken machine with the build's RESCUE.EXE.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
import images_test  # noqa: E402
from images_test import BUILD, MKMACHINE, RUNNABLE, RUNNER, SOURCE, Machine, assemble, mtools, tree  # noqa: E402,E501
import dosimage  # noqa: E402
import freedos  # noqa: E402
import machineimages  # noqa: E402

PLATFORM = freedos.find_platform(None, SOURCE)
MISSING = None
if PLATFORM is None:
    MISSING = "no FreeDOS files ($RESCUE_FREEDOS or ../shared/dos-platform)"
elif shutil.which("qemu-system-i386") is None:
    MISSING = "qemu-system-i386 is not installed (scripts/setup.sh installs it)"

# Ends with the decimal number of its command tail as exit code.
EXIT_WITH_ARGUMENT = r"""
  xor %ax, %ax; mov $0x81, %si
next:
  mov (%si), %cl; inc %si
  cmp $' ', %cl; je next
  sub $'0', %cl; cmp $9, %cl; ja done
  mov $10, %dl; mul %dl; add %cl, %al; jmp next
done:
  mov $0x4c, %ah; int $0x21
"""

# Writes C:\NEW.TXT, gives it 27h through 4301h, deletes C:\AUTOEXEC.BAT and
# ends with NEW.TXT's attributes as DOS reads them back.
ATTRIBUTES = r"""
  mov $0x3c00, %ax; xor %cx, %cx; mov $newf, %dx; int $0x21; jc fail
  mov %ax, %bx; mov $0x4000, %ax; mov $5, %cx; mov $hello, %dx; int $0x21
  mov $0x3e00, %ax; int $0x21
  mov $0x4301, %ax; mov $0x27, %cx; mov $newf, %dx; int $0x21; jc fail
  mov $0x4100, %ax; mov $autoexec, %dx; int $0x21
  mov $0x4300, %ax; mov $newf, %dx; int $0x21; jc fail
  mov %cl, %al; mov $0x4c, %ah; int $0x21
fail:
  mov $0x4c01, %ax; int $0x21
newf: .asciz "C:\\NEW.TXT"
hello: .ascii "hello"
autoexec: .asciz "C:\\AUTOEXEC.BAT"
"""

# With an INT 24h handler that answers Fail, creates A:\NEW.TXT and ends
# with the error code (0 when the create went through).
CREATE_ON_A = r"""
  mov $0x2524, %ax; mov $handler, %dx; int $0x21
  mov $0x3c00, %ax; xor %cx, %cx; mov $newf, %dx; int $0x21; jc failed
  xor %ax, %ax
failed:
  mov $0x4c, %ah; int $0x21
handler:
  mov $3, %al; iret
newf: .asciz "A:\\NEW.TXT"
"""


@unittest.skipIf(MISSING, MISSING)
class FreeDosRunner(unittest.TestCase):
    # Stand-ins that only exit 0, in a build folder of the test's own.
    setUp = images_test.Runner.setUp

    def run_dos(self, machine, program, *extra):
        env = dict(os.environ, PROJECT_BINARY_DIR=self.build)
        return subprocess.run([RUNNER, "--engine", "freedos", "--freedos", PLATFORM,
                               "--timeout", "120", "--machine", machine.dir,
                               "--program", program] + list(extra),
                              capture_output=True, text=True, env=env)

    def test_attributes_set_by_real_dos_come_back(self):
        m = Machine(self)
        before = tree(m.dir)
        run = self.run_dos(m, assemble(self, ATTRIBUTES))
        self.assertEqual(run.returncode, 0x27, run.stderr)
        after = tree(m.dir)
        self.assertEqual(after.pop(os.path.join("c", "NEW.TXT")), (0x27, b"hello"))
        self.assertEqual(before.pop(os.path.join("c", "AUTOEXEC.BAT"))[0], 0x20)
        # Everything else as it was: the boot files put on A: are gone again.
        self.assertEqual(after, before)

    def test_exit_codes_come_out_whole_from_cases_run_at_once(self):
        m = Machine(self)
        codes = (0, 1, 3, 126, 127, 128, 200, 255)
        batch = os.path.join(m.root, "batch")
        with open(batch, "w") as f:
            for code in codes:
                f.write(json.dumps({"machine": m.dir, "args": [str(code)],
                                    "status": os.path.join(m.root, "s%d" % code)}) + "\n")
        run = self.run_dos(m, assemble(self, EXIT_WITH_ARGUMENT), "--batch", batch,
                           "--jobs", "4")
        self.assertEqual(run.returncode, 0, run.stderr)
        for code in codes:
            with open(os.path.join(m.root, "s%d" % code)) as f:
                self.assertEqual(f.read(), "%d\n" % code)

    def test_a_restart_ends_the_run_with_0(self):
        m = Machine(self)
        trace = os.path.join(m.root, "trace")
        run = self.run_dos(m, assemble(self, "int $0x18\nmov $0x4c07, %ax\nint $0x21\n"),
                           "--trace", trace)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(trace) as f:
            self.assertEqual(f.read(), "restart\nend 0\n")

    def test_a_crash_is_no_restart(self):
        m = Machine(self)
        # A triple fault: no IDT, then an interrupt.
        crash = "cli\nlidt zero\nint $3\nzero: .word 0\n.long 0\n"
        run = self.run_dos(m, assemble(self, crash))
        self.assertEqual(run.returncode, 125, run.stderr)
        self.assertIn("never returned", run.stderr)

    def test_a_run_that_hangs_ends_with_124_and_keeps_its_screen(self):
        dosscreen = os.path.join(BUILD, "tools", "dosscreen", "dosscreen")
        if not os.path.isfile(dosscreen):
            self.skipTest("no build/tools/dosscreen")
        os.makedirs(os.path.join(self.build, "tools", "dosscreen"))
        os.symlink(dosscreen, os.path.join(self.build, "tools", "dosscreen", "dosscreen"))
        m = Machine(self)
        before = tree(m.dir)
        screen = os.path.join(m.root, "screen")
        run = self.run_dos(m, assemble(self, "hang: jmp hang\n"), "--timeout", "10",
                           "--screen", screen)
        self.assertEqual(run.returncode, 124, run.stderr)
        with open(screen + ".hung.ppm", "rb") as f:
            self.assertEqual(f.read(2), b"P6")
        self.assertEqual(tree(m.dir), before, "nothing read back from a hung run")

    def test_a_write_protected_diskette_fails_the_create_with_5(self):
        m = Machine(self)
        with open(m.path("MACHINE.INI")) as f:
            ini = f.read()
        with open(m.path("MACHINE.INI"), "w") as f:
            f.write(ini.replace("A=floppy\n", "A=floppy, readonly\n"))
        before = tree(m.dir)
        run = self.run_dos(m, assemble(self, CREATE_ON_A))
        # INT 24h was raised and answered Fail: FreeDOS returns 5, not 83.
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertEqual(tree(m.dir), before)

    def test_missing_freedos_files_are_named(self):
        m = Machine(self)
        run = subprocess.run([RUNNER, "--engine", "freedos", "--freedos",
                              os.path.join(m.root, "none"), "--machine", m.dir],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 125)
        self.assertIn("FreeDOS folder does not exist", run.stderr)


@unittest.skipIf(MISSING, MISSING)
class Engine(unittest.TestCase):
    """freedos.run_images on images written by mkimage, as other tools call it."""

    def test_the_boot_diskette_is_left_as_it_was_and_every_image_is_clean(self):
        m = Machine(self)
        manifest = machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
        floppy = manifest["drives"]["A"]["image"]
        with open(floppy, "rb") as f:
            boot_sector = f.read(512)
        listing = mtools("mdir", "-a", "-b", "-i", floppy, "::")
        program = assemble(self, ATTRIBUTES)
        result = freedos.run_images(manifest["drives"], "B:\\P.COM", PLATFORM,
                                    files={"P.COM": program}, timeout=120)
        self.assertEqual(result.code, 0x27, result.log)
        with open(floppy, "rb") as f:
            self.assertEqual(f.read(512), boot_sector)
        self.assertEqual(mtools("mdir", "-a", "-b", "-i", floppy, "::"), listing)
        self.assertEqual(freedos.check_file_systems(manifest["drives"]),
                         ["A: clean", "C: clean"])
        attributes = mtools("mattrib", "-i", dosimage._mtools_target(
            manifest["drives"]["C"]["image"], dosimage.PARTITION_OFFSET), "::/NEW.TXT")
        self.assertRegex(attributes, r"^\s*A\s+SHR\s+::/NEW.TXT")

    def test_a_cut_chain_is_found(self):
        m = Machine(self)
        manifest = machineimages.write_machine(m.dir, m.images, runnable=RUNNABLE)
        floppy = manifest["drives"]["A"]["image"]
        with open(floppy, "r+b") as f:
            f.seek(512 + 3)          # the FAT's first entries after the media bytes
            f.write(b"\x00\x00\x00")
        lines = freedos.check_file_systems(manifest["drives"])
        self.assertEqual(lines[1], "C: clean")
        self.assertNotEqual(lines[0], "A: clean")


DOS_BUILD = os.path.join(BUILD, "dos", "RESCUE.EXE")


@unittest.skipIf(MISSING, MISSING)
@unittest.skipUnless(os.path.isfile(DOS_BUILD), "no build/dos/RESCUE.EXE (no DOS toolchain)")
class BootableDiskette(unittest.TestCase):
    def test_it_boots_and_repairs_a_broken_machine(self):
        root = tempfile.mkdtemp(prefix="freedos-diskette-")
        self.addCleanup(shutil.rmtree, root, True)
        machine = os.path.join(root, "m")
        subprocess.run([MKMACHINE, "--scenario", "broken", machine], check=True,
                       stdout=subprocess.DEVNULL)
        diskette = os.path.join(root, "RESCUE.IMG")
        made = subprocess.run([os.path.join(SOURCE, "scripts", "mkfloppy"), "--machine",
                               machine, "--stand-ins", "--bootable", "--freedos", PLATFORM,
                               "--keys", "{Enter}" * 8, diskette],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        listing = mtools("mdir", "-a", "-b", "-i", diskette, "::")
        for name in ("KERNEL.SYS", "FDCONFIG.SYS", "FDCOM.COM", "HIMEMX.EXE", "RESCUE.EXE"):
            self.assertIn("::/" + name, listing)
        with open(diskette, "rb") as f:
            boot = f.read(512)
        with open(os.path.join(PLATFORM, "BOOTSECT.BIN"), "rb") as f:
            code = f.read(512)
        self.assertEqual(boot[0x3E:0x1FE], code[0x3E:0x1FE])
        self.assertEqual(boot[3:11], b"mkfs.fat", "the diskette's own BPB stays")

        images = os.path.join(root, "img")
        manifest = machineimages.write_machine(machine, images, machineimages.program_overrides(
            machineimages.parse_machine_ini(machine),
            machineimages.stand_in_programs(os.path.join(BUILD, "dos", "tools"))),
            os.path.join(BUILD, "dos", "tools", "OK.EXE"))
        hdds = {k: v for k, v in manifest["drives"].items() if v["kind"] == "hdd"}
        # The repair ends with a restart, which ends QEMU with status 0.
        self.assertEqual(freedos.boot(hdds, diskette, timeout=300), 0)
        changes = machineimages.read_machine(images)
        for made in ("C: made IO.SYS", "C: made CONFIG.SYS"):
            self.assertIn(made, changes)
        with open(os.path.join(machine, "c", "IO.SYS"), "rb") as f, \
                open(os.path.join(machine, "floppy", "IO.SYS"), "rb") as g:
            self.assertEqual(f.read(), g.read(), "IO.SYS comes from the diskette")
        self.assertEqual(dosimage.host_attributes(os.path.join(machine, "c", "IO.SYS"), False),
                         0x27)


if __name__ == "__main__":
    unittest.main()
