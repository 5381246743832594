"""DOS programs run under a real DOS kernel (FreeDOS in QEMU) on disk images.

run_images() is the engine: it takes the drives as images (the shape of an
images.json manifest's "drives": letter -> {"kind": "hdd"|"floppy"|"iso",
"image", "cylinders"}), boots FreeDOS, runs one command from a drive's root
with the test hooks (RESCUE_KEYS, RESCUE_SCREEN) set, and returns what the
run left: the exit code, its standard output and the DOS layer's screen
file. The hard-disk and diskette images are changed in place, as the program
left them; the CD image is only read.

How a run is laid out:
  - A: boots. The machine's diskette gets the FreeDOS boot code spliced into
    its boot sector (its own BPB kept), KERNEL.SYS and FDCONFIG.SYS; all of
    it is taken out again after the run, so the image reads back as the
    program left it. A machine without A: boots from a blank diskette of the
    run's own.
  - B: is the run's own 2.88 MB diskette: the shell, the XMS and CD-ROM
    drivers, the CD as an ISO file, the batch file, the key script, extra
    files (stand-ins), and what the run writes (screen, standard output,
    exit code).
  - C: and further hard disks are IDE disks in the order of their letters;
    the CD drive is the ISO file through SHSUCDHD and SHSUCDX at its letter.
  - The batch file ends QEMU through the isa-debug-exit port after a flush
    of DOS's buffers; a restart (INT 18h) finds no other boot device, the
    BIOS resets and -no-reboot ends QEMU. (INT 19h would boot A: again.)

The FreeDOS files (KERNEL.SYS, COMMAND.COM, BOOTSECT.BIN, HIMEMX.EXE,
SHSUCDX.COM, SHSUCDHD.EXE) are platform parts found by find_platform(); they
are read from there and never kept in the source tree.
"""

import os
import shutil
import subprocess
import tempfile
import time

import dosimage
from dosimage import ImageError

PLATFORM_FILES = ("KERNEL.SYS", "COMMAND.COM", "BOOTSECT.BIN", "HIMEMX.EXE",
                  "SHSUCDX.COM", "SHSUCDHD.EXE")
PLATFORM_VARIABLE = "RESCUE_FREEDOS"
RUN_DRIVE = "B"
RUN_DISKETTE_KIB = 2880
# Bytes of the boot sector that belong to the boot code: the jump, and
# everything after the extended BPB up to the signature.
BOOT_JUMP = (0, 3)
BOOT_CODE = (0x3E, 0x1FE)
# Ends QEMU through the isa-debug-exit port: flushes DOS's buffers (0Dh),
# reads a decimal number from its command tail and writes it to port F4h.
#   mov ah,0Dh / int 21h / xor ax,ax / mov si,81h
#   next: mov cl,[si] / inc si / cmp cl,' ' / je next / sub cl,'0'
#         cmp cl,9 / ja done / mov dl,10 / mul dl / add al,cl / jmp next
#   done: out 0F4h,al / halt: hlt / jmp halt
QUIT_PROGRAM = bytes.fromhex("b40dcd2131c0be81008a0c4680f92074f880e93080f9097708b20a"
                             "f6e200c8ebe8e6f4f4ebfd")
DEBUG_EXIT_PORT = 0xF4


class RunResult:
    """What one run left. code: the program's exit code, or None when it
    never returned to the batch file; restarted: the machine restarted
    (status 0 on the virtual PC); timed_out; stdout (bytes); screen: the
    DOS layer's snapshot file (bytes, CP437), or None; log: QEMU's
    own output; seconds: QEMU's run time."""

    def __init__(self):
        self.code = None
        self.restarted = False
        self.timed_out = False
        self.stdout = b""
        self.screen = None
        self.log = ""
        self.seconds = 0.0
        self.hung_screen = None   # a run that timed out: its screen (PPM)


def find_platform(explicit=None, source=None):
    """The folder of the FreeDOS files: explicit, else $RESCUE_FREEDOS, else
    ../shared/dos-platform beside the source tree when it exists. None when
    none is given or found; ImageError when a named one lacks a file."""
    folder = explicit or os.environ.get(PLATFORM_VARIABLE)
    named = bool(folder)
    if not folder and source:
        folder = os.path.join(os.path.dirname(os.path.abspath(source)), "shared",
                              "dos-platform")
    if not folder or not os.path.isdir(folder):
        if named:
            raise ImageError("%s: the FreeDOS folder does not exist" % folder)
        return None
    missing = [n for n in PLATFORM_FILES if not os.path.isfile(os.path.join(folder, n))]
    if missing:
        if not named:
            return None
        raise ImageError("%s: the FreeDOS folder lacks %s" % (folder, ", ".join(missing)))
    return folder


def kvm_usable():
    """/dev/kvm can be opened for reading and writing."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
    except OSError:
        return False
    os.close(fd)
    return True


def kvm_boots(platform, timeout=30):
    """True when /dev/kvm works and FreeDOS boots under it to its batch
    file's end: the diskette boot code has been seen to hang under KVM, so
    it is tried once on an empty machine before a run relies on it."""
    if not kvm_usable():
        return False
    try:
        return run_images({}, "rem", platform, current="B", timeout=timeout,
                          accel="kvm").code == 0
    except ImageError:
        return False


# --------------------------------------------------------------- boot disk

def _mtools(args):
    return dosimage.run(args)


def _put(image, host, name):
    _mtools(["mcopy", "-o", "-i", image, host, "::/" + name])


def _has(image, name):
    listing = _mtools(["mdir", "-b", "-a", "-i", image, "::"])
    return any(line.strip().upper().endswith("/" + name) or line.strip().upper() == name
               for line in listing.splitlines())


def make_bootable(image, platform, config):
    """Splices the FreeDOS boot code into the diskette image (its BPB kept)
    and adds KERNEL.SYS and FDCONFIG.SYS; returns what undo_bootable needs.
    ImageError when the diskette has a file of those names or no room."""
    with open(image, "rb") as f:
        old = f.read(dosimage.SECTOR)
    with open(os.path.join(platform, "BOOTSECT.BIN"), "rb") as f:
        code = f.read(dosimage.SECTOR)
    if len(old) != dosimage.SECTOR or old[510:512] != b"\x55\xaa" or \
            len(code) != dosimage.SECTOR:
        raise ImageError("%s: no FAT boot sector to make bootable" % image)
    for name in ("KERNEL.SYS", "FDCONFIG.SYS"):
        if _has(image, name):
            raise ImageError("%s: the diskette holds a %s of its own, which the boot "
                             "would replace" % (image, name))
    added = []
    undo = {"image": image, "sector": old, "added": added}
    try:
        for name, host in (("KERNEL.SYS", os.path.join(platform, "KERNEL.SYS")),
                           ("FDCONFIG.SYS", config)):
            _put(image, host, name)
            added.append(name)
    except ImageError as e:
        undo_bootable(undo)
        raise ImageError("%s: the boot files do not fit the diskette (%s)" % (image, e))
    new = bytearray(old)
    for start, end in (BOOT_JUMP, BOOT_CODE):
        new[start:end] = code[start:end]
    with open(image, "r+b") as f:
        f.write(new)
    return undo


def undo_bootable(undo):
    """Takes the boot files out again and puts the old boot sector back."""
    for name in undo["added"]:
        try:
            _mtools(["mattrib", "-i", undo["image"], "-r", "-h", "-s", "::/" + name])
            _mtools(["mdel", "-i", undo["image"], "::/" + name])
        except ImageError:
            pass   # the program deleted it itself
    with open(undo["image"], "r+b") as f:
        f.write(undo["sector"])


def blank_diskette(image, kib=1440, label=None):
    if os.path.exists(image):
        os.unlink(image)
    args = ["mkfs.fat", "-C", "-F", "12", "-i", dosimage.VOLUME_ID]
    if label:
        args += ["-n", label]
    _mtools(args + [image, str(kib)])


# ------------------------------------------------------------ the run's disk

def config_sys(platform_drive=RUN_DRIVE):
    d = platform_drive
    return "\r\n".join([
        "SWITCHES=/N /F", "LASTDRIVE=Z", "FILES=40", "BUFFERS=20", "DOS=HIGH",
        "DEVICE=%s:\\HIMEMX.EXE" % d,
        # /D /K: no AUTOEXEC.BAT of the boot diskette, the run's batch instead.
        "SHELL=%s:\\COMMAND.COM %s:\\ /E:1024 /P /D /K %s:\\FDAUTO.BAT" % (d, d, d),
    ]) + "\r\n"


def batch_lines(command, current, cd_letter, has_keys):
    d = RUN_DRIVE
    lines = ["@echo off", "set PATH=%s:\\" % d]
    if cd_letter:
        lines += ["%s:\\SHSUCDHD.EXE /F:%s:\\CD.ISO > NUL" % (d, d),
                  "%s:\\SHSUCDX.COM /D:SHSU-CDH,%s > NUL" % (d, cd_letter)]
    if has_keys:
        lines.append("set RESCUE_KEYS=%s:\\KEYS.TXT" % d)
    lines += ["set RESCUE_SCREEN=%s:\\SCREEN.TXT" % d,
              "%s:" % current, "cd \\", "cls",
              "%s > %s:\\STDOUT.TXT" % (command, d),
              "set CODE=0"]
    # Each true IF overwrites CODE: the last one is the exit code.
    lines += ["if errorlevel %d set CODE=%d" % (n, n) for n in range(1, 256)]
    lines += ["set RESCUE_KEYS=", "set RESCUE_SCREEN=", "%s:" % d,
              "echo %%CODE%%> %s:\\CODE.TXT" % d, "%s:\\QUIT.COM %%CODE%%" % d]
    return lines


def _write_dos_text(path, lines):
    with open(path, "w", encoding="latin-1", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def build_run_diskette(image, platform, work, lines, files):
    """The run's own diskette: the shell and drivers, the batch file and
    the given files (DOS name -> host path)."""
    blank_diskette(image, RUN_DISKETTE_KIB, "RUN")
    batch = os.path.join(work, "FDAUTO.BAT")
    _write_dos_text(batch, lines)
    quit_program = os.path.join(work, "QUIT.COM")
    with open(quit_program, "wb") as f:
        f.write(QUIT_PROGRAM)
    sources = [os.path.join(platform, n) for n in ("COMMAND.COM", "HIMEMX.EXE",
                                                    "SHSUCDX.COM", "SHSUCDHD.EXE")]
    sources += [batch, quit_program]
    room = (RUN_DISKETTE_KIB - 40) * 1024
    need = sum(os.path.getsize(s) for s in sources) + \
        sum(os.path.getsize(h) for h in files.values())
    if need > room:
        raise ImageError("the run's files (%d bytes, the CD image among them) do not fit "
                         "its 2.88 MB diskette" % need)
    _mtools(["mcopy", "-i", image] + sources + ["::/"])
    for name, host in sorted(files.items()):
        _put(image, host, name)


def _fetch(image, name, target):
    """Copies a file of the run's diskette out; False when it is not there."""
    try:
        _mtools(["mcopy", "-n", "-i", image, "::/" + name, target])
    except ImageError:
        return False
    return os.path.exists(target)


# ------------------------------------------------------------------- QEMU

def qemu_command(drives, boot_image, run_image, accel, write_protect="", monitor=None,
                 bios_log=None):
    """The QEMU command line: no default devices, boot from A: only, no
    reboot, the debug-exit port; the monitor on a Unix socket and the
    BIOS's debug port in a file when given."""
    monitor = "unix:%s,server=on,wait=off" % monitor if monitor else "none"
    args = ["qemu-system-i386", "-nodefaults", "-vga", "std", "-accel", accel,
            "-cpu", "pentium", "-m", "16", "-display", "none", "-monitor", monitor,
            "-serial", "none", "-parallel", "none",
            # Only the diskette (bootindex 0) boots, and nothing after it: an
            # INT 18h fails the boot, SeaBIOS resets, -no-reboot ends QEMU.
            "-boot", "strict=on,reboot-timeout=0", "-no-reboot",
            "-device", "isa-debug-exit,iobase=0x%x,iosize=1" % DEBUG_EXIT_PORT]

    def floppy(node, unit, path, readonly, kind):
        args.extend(["-blockdev", "driver=file,node-name=%sf,filename=%s%s"
                     % (node, path.replace(",", ",,"), ",read-only=on" if readonly else ""),
                     "-blockdev", "driver=raw,node-name=%s,file=%sf%s"
                     % (node, node, ",read-only=on" if readonly else ""),
                     "-device", "floppy,unit=%d,drive=%s,drive-type=%s" % (unit, node, kind)])

    if bios_log:
        args += ["-debugcon", "file:" + bios_log, "-global", "isa-debugcon.iobase=0x402"]
    floppy("fda", 0, boot_image, "A" in write_protect.upper(), "144")
    args += ["-global", "isa-fdc.bootindexA=0"]
    if run_image:
        floppy("fdb", 1, run_image, False, "288")
    hdds = sorted(l for l, e in drives.items() if e["kind"] == "hdd")
    if len(hdds) > 4:
        raise ImageError("QEMU's IDE controller takes 4 hard disks, not %d" % len(hdds))
    for n, letter in enumerate(hdds):
        entry = drives[letter]
        node = "hd%d" % n
        # An image of whole cylinders of 16 heads and 63 sectors, as mkimage
        # writes them; the count is taken from its size when not given.
        cylinders = entry.get("cylinders") or \
            os.path.getsize(entry["image"]) // dosimage.CYLINDER_BYTES
        args.extend(["-blockdev", "driver=file,node-name=%sf,filename=%s"
                     % (node, entry["image"].replace(",", ",,")),
                     "-blockdev", "driver=raw,node-name=%s,file=%sf" % (node, node),
                     "-device", "ide-hd,drive=%s,bus=ide.%d,unit=%d,cyls=%d,heads=%d,secs=%d,"
                     "bios-chs-trans=none" % (node, n // 2, n % 2, cylinders,
                                              dosimage.HDD_HEADS, dosimage.HDD_SECTORS)])
    return args


def run_images(drives, command, platform, keys=None, files=None, current="C",
               timeout=600, accel="tcg", write_protect="", work=None):
    """Boots FreeDOS on the drives' images and runs command (a DOS command
    line) from the root of drive current; returns a RunResult.

    drives: letter -> {"kind": "hdd"|"floppy"|"iso", "image": path, and for
    a hard disk optionally "cylinders"}, as images.json has them; any
    letter but B: (at most 4 hard disks, one CD, A: the only diskette).
    keys is the key script's text (None: no RESCUE_KEYS); files are put on
    B: (DOS name -> host path; B: is on PATH, so a program given here runs
    as "B:\\NAME.EXE"); write_protect names the diskette letters QEMU shows
    as write-protected; work is a folder for the run's own files (default a
    temporary one, removed after). The images are changed in place and A:
    is as it was before the run. ImageError when the run cannot be laid out
    (no QEMU, an image that does not fit, ...) or QEMU fails."""
    if shutil.which("qemu-system-i386") is None:
        raise ImageError("qemu-system-i386 is not installed (scripts/setup.sh installs it)")
    unknown = [l for l in drives if l not in "ACDEFGHIJKLMNOPQRSTUVWX"]
    if unknown:
        raise ImageError("drive %s: cannot be given to the FreeDOS run (B: is its own)"
                         % unknown[0])
    own_work = work is None
    work = work or tempfile.mkdtemp(prefix="freedos-run-")
    os.makedirs(work, exist_ok=True)
    result = RunResult()
    undo = None
    try:
        files = dict(files or {})
        cds = [l for l, e in drives.items() if e["kind"] == "iso"]
        if len(cds) > 1:
            raise ImageError("the FreeDOS run takes one CD-ROM drive, not %d" % len(cds))
        if cds:
            files["CD.ISO"] = drives[cds[0]]["image"]
        if keys is not None:
            key_file = os.path.join(work, "KEYS.TXT")
            with open(key_file, "w", encoding="latin-1", newline="\r\n") as f:
                f.write(keys)
            files["KEYS.TXT"] = key_file
        run_image = os.path.join(work, "RUN.IMG")
        lines = batch_lines(command, current, cds[0] if cds else None, keys is not None)
        build_run_diskette(run_image, platform, work, lines, files)
        config = os.path.join(work, "FDCONFIG.SYS")
        with open(config, "w", encoding="latin-1", newline="") as f:
            f.write(config_sys())
        if "A" in drives:
            boot_image = drives["A"]["image"]
        else:
            boot_image = os.path.join(work, "BOOT.IMG")
            blank_diskette(boot_image)
        undo = make_bootable(boot_image, platform, config)
        monitor = os.path.join(work, "monitor.sock")
        bios_log = os.path.join(work, "bios.log")
        args = qemu_command(drives, boot_image, run_image, accel, write_protect, monitor,
                            bios_log)
        # More QEMU options for a look inside a run (-debugcon, -d ...).
        args += os.environ.get("FREEDOS_QEMU_ARGS", "").split()
        log_path = os.path.join(work, "qemu.log")
        started = time.monotonic()
        with open(log_path, "wb") as log:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, cwd=work)
            try:
                status = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                result.hung_screen = _screendump(monitor, os.path.join(work, "hung.ppm"))
                process.kill()
                process.wait()
                status = None
                result.timed_out = True
        result.seconds = time.monotonic() - started
        with open(log_path, "rb") as f:
            result.log = f.read().decode(errors="replace")
        undo_bootable(undo)
        undo = None
        code_file = os.path.join(work, "CODE.OUT")
        if _fetch(run_image, "CODE.TXT", code_file):
            with open(code_file, "rb") as f:
                text = f.read().decode("latin-1").strip()
            if text.isdigit():
                result.code = int(text)
        stdout_file = os.path.join(work, "STDOUT.OUT")
        if _fetch(run_image, "STDOUT.TXT", stdout_file):
            with open(stdout_file, "rb") as f:
                result.stdout = f.read()
        screen_file = os.path.join(work, "SCREEN.OUT")
        if _fetch(run_image, "SCREEN.TXT", screen_file):
            with open(screen_file, "rb") as f:
                result.screen = f.read()
        if status == 0:
            # -no-reboot: the machine reset. The BIOS's log tells a restart
            # (INT 18h) from a crash.
            result.restarted = result.code is None and _restart_asked(bios_log)
        elif status is not None:
            if not status & 1 or result.code is None:
                raise ImageError("qemu ended with status %d: %s" % (status, result.log[-1500:]))
            if result.code < 128 and (status - 1) // 2 != result.code:
                raise ImageError("the debug-exit status %d does not match the exit code %d"
                                 % (status, result.code))
        return result
    finally:
        if undo is not None:
            undo_bootable(undo)
        if own_work and not os.environ.get("FREEDOS_RUN_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


def _screendump(monitor, target):
    """The screen of a run that hangs, through QEMU's monitor; None when it
    cannot be had."""
    import socket
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(monitor)
            s.sendall(b"screendump %s\n" % target.encode())
            deadline = time.monotonic() + 5
            while not os.path.exists(target) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.3)
    except OSError:
        return None
    return target if os.path.exists(target) else None


def make_rescue_diskette(image, platform, files, autoexec):
    """Makes a diskette image boot FreeDOS into a batch file of its own:
    the boot code spliced in (the BPB kept), KERNEL.SYS, FDCONFIG.SYS (XMS
    through HIMEMX, the shell FreeCOM as FDCOM.COM, since the diskette's
    COMMAND.COM belongs to the machine), and FDAUTO.BAT with the autoexec
    lines; files (DOS name -> host path) are added to its root."""
    work = tempfile.mkdtemp(prefix="rescue-diskette-")
    try:
        config = os.path.join(work, "FDCONFIG.SYS")
        with open(config, "w", encoding="latin-1", newline="") as f:
            f.write("\r\n".join([
                "SWITCHES=/N /F", "LASTDRIVE=Z", "FILES=40", "BUFFERS=20", "DOS=HIGH",
                "DEVICE=A:\\HIMEMX.EXE",
                "SHELL=A:\\FDCOM.COM A:\\ /E:1024 /P /D /K A:\\FDAUTO.BAT"]) + "\r\n")
        batch = os.path.join(work, "FDAUTO.BAT")
        _write_dos_text(batch, autoexec)
        given = dict(files)
        given.update({"FDCOM.COM": os.path.join(platform, "COMMAND.COM"),
                      "HIMEMX.EXE": os.path.join(platform, "HIMEMX.EXE"),
                      "FDAUTO.BAT": batch})
        for name in sorted(given):
            if _has(image, name):
                raise ImageError("%s: the diskette holds a %s of its own" % (image, name))
        make_bootable(image, platform, config)
        for name, host in sorted(given.items()):
            _put(image, host, name)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def boot(drives, boot_image, timeout=600, accel="tcg"):
    """Boots a diskette image in A: with the drives' hard disks and waits
    for QEMU to end: its exit status (0 for a reset, 2N+1 for N written
    to the debug-exit port), or None when it ran past the timeout."""
    args = qemu_command(drives, boot_image, None, accel)
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def check_file_systems(drives):
    """fsck.fat -n over every FAT image of the drives (a hard disk's
    partition copied out first: fsck.fat takes no offset); one line a
    drive, "X: clean" or "X: " and what fsck.fat found."""
    lines = []
    for letter, entry in sorted(drives.items()):
        if entry["kind"] == "iso":
            continue
        image = entry["image"]
        copy = None
        try:
            if entry["kind"] == "hdd":
                fd, copy = tempfile.mkstemp(prefix="fsck-", suffix=".img")
                with os.fdopen(fd, "wb") as out, open(image, "rb") as f:
                    f.seek(dosimage.PARTITION_OFFSET)
                    shutil.copyfileobj(f, out, 1 << 20)
                image = copy
            try:
                done = subprocess.run(["fsck.fat", "-n", image], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, errors="replace")
            except FileNotFoundError:
                raise ImageError("fsck.fat is not installed (scripts/setup.sh installs it)")
        finally:
            if copy:
                os.unlink(copy)
        if done.returncode == 0:
            lines.append("%s: clean" % letter)
        else:
            found = [l for l in (done.stdout + done.stderr).splitlines()
                     if l and not l.startswith("fsck.fat ")]
            lines.append("%s: %s" % (letter, " / ".join(found)))
    return lines


def _restart_asked(bios_log):
    """The BIOS was asked to restart through INT 18h (SeaBIOS names each
    entry on its debug port)."""
    try:
        with open(bios_log, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return False
    return "enter handle_18:" in text
