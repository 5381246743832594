#!/usr/bin/env python3
"""The DOS build in DOSBox: DOSTEST.EXE's checks of the run time and the DOS
layer, RESCUE.EXE on a healthy machine against the virtual PC's run of the
same machine, and the size gate of the .EXE writer.

Paths come from the environment ctest sets: PROJECT_BINARY_DIR (the build:
dos/*.EXE, tools, rescue/rescue) and PROJECT_SOURCE_DIR.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import dosbox  # noqa: E402
from probe_compile import compile_probe  # noqa: E402

BUILD = os.environ.get('PROJECT_BINARY_DIR', '')
OK_PROGRAM = b'\xB8\x00\x4C\xCD\x21'  # mov ax,4C00h; int 21h
STAND_INS = ['MEDICBOX/SCANDISK.EXE', 'MEDICBOX/AV/BUGHUNT.EXE']


def build_path(*parts):
    return os.path.join(BUILD, *parts)


def have(tool):
    return shutil.which(tool) is not None


def snapshots(text):
    return [s for s in text.split('--- screen ') if s]


def tree(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            found[os.path.relpath(path, folder).upper()] = path
    return found


@unittest.skipUnless(have('dosbox') and os.path.exists(build_path('dos', 'DOSTEST.EXE')),
                     'dosbox or DOSTEST.EXE missing')
class DosLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        c = os.path.join(cls.tmp, 'c')
        os.makedirs(os.path.join(c, 'T'))
        os.makedirs(os.path.join(cls.tmp, 'cd'))
        shutil.copy(build_path('dos', 'DOSTEST.EXE'), c)
        with open(os.path.join(c, 'TEXTIN.TXT'), 'wb') as f:
            f.write(b'first\r\ncr\ralone\r\nlast\x1aafter\r\n')
        with open(os.path.join(c, 'T', 'OK.COM'), 'wb') as f:
            f.write(OK_PROGRAM)
        with open(os.path.join(c, 'KEYS.TXT'), 'w') as f:
            f.write('a b {Up} ~2{Esc}')
        cls.image = os.path.join(cls.tmp, 'a.img')
        cls.have_image = have('mkfs.fat') and have('mattrib')
        mounts = {'c': (c, False), 'e': (os.path.join(cls.tmp, 'cd'), True)}
        commands = ['c:', 'C:\\DOSTEST.EXE']
        if cls.have_image:
            subprocess.run(['mkfs.fat', '-C', cls.image, '1440'], check=True,
                           stdout=subprocess.DEVNULL)
            mtools = dict(os.environ, MTOOLS_SKIP_CHECK='1')
            subprocess.run(['mmd', '-i', cls.image, '::/T'], check=True, env=mtools)
            for name, flags in (('RO.TXT', ['+r']), ('HID.TXT', ['+h']), ('SYS.TXT', ['+s']),
                                ('PLAIN.TXT', [])):
                src = os.path.join(cls.tmp, name)
                with open(src, 'w') as f:
                    f.write(name)
                subprocess.run(['mcopy', '-i', cls.image, src, '::/T/' + name], check=True,
                               env=mtools)
                if flags:
                    subprocess.run(['mattrib', '-i', cls.image, *flags, '::/T/' + name],
                                   check=True, env=mtools)
            # The hooks are for the first run only.
            commands += ['set RESCUE_SCREEN=', 'set RESCUE_KEYS=', 'C:\\DOSTEST.EXE A:']
        commands += ['set RESCUE_SCREEN=', 'set RESCUE_KEYS=', 'set COMSPEC=C:\\NOSUCH.COM',
                     'C:\\DOSTEST.EXE NOSHELL', 'set COMSPEC=Z:\\COMMAND.COM']
        env = {'RESCUE_KEYS': 'C:\\KEYS.TXT', 'RESCUE_SCREEN': 'C:\\SCREEN.TXT'}
        cls.codes, _ = dosbox.run(mounts, commands, env, timeout=120,
                                  images={'a': cls.image} if cls.have_image else None)
        cls.c = c
        with open(os.path.join(c, 'RESULTS.TXT'), 'rb') as f:
            cls.results = f.read().decode('latin-1')
        with open(os.path.join(c, 'RESULTA.TXT'), 'rb') as f:
            cls.image_results = f.read().decode('latin-1')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_every_check_passes(self):
        failures = [l for l in self.results.splitlines() if not l.startswith(('ok ', 'start ',
                                                                               'waiting'))]
        self.assertEqual(failures, [])
        self.assertGreater(self.results.count('\nok '), 60)

    def test_used_up_key_script_ends_with_3(self):
        self.assertEqual(self.codes[0], 3)
        self.assertTrue(self.results.rstrip().endswith('waiting'), self.results[-200:])

    def test_text_stream_written_in_dos_reads_back_on_the_host(self):
        with open(os.path.join(self.c, 'TEXTOUT.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'one\r\ntwo\r\r\nx\x1ay\r\n')

    def test_exec_ran_the_command(self):
        with open(os.path.join(self.c, 'T', 'ECHO.TXT'), 'rb') as f:
            self.assertEqual(f.read().strip(), b'made')

    def test_screen_file_has_every_wait_and_the_end(self):
        out = os.path.join(self.tmp, 'screen.txt')
        subprocess.run([build_path('tools', 'dosscreen', 'dosscreen'),
                        os.path.join(self.c, 'SCREEN.TXT'), out], check=True)
        with open(out, encoding='utf-8') as f:
            shots = snapshots(f.read())
        self.assertEqual([s.split('\n')[0] for s in shots],
                         ['1: key wait ---', '2: key wait ---', '3: key wait ---',
                          '4: key wait ---', '5: exit ---'])
        last = shots[-1].split('\n')
        self.assertEqual(last[1], 'cursor 3 7')
        self.assertEqual(len(last[2:27]), 25)
        self.assertEqual(last[26][78:80], 'OK')
        self.assertEqual(last[51][156:160], '1E2F')

    def test_exec_without_its_interpreter_fails(self):
        self.assertIn('ok system() without its interpreter', self.image_results)
        self.assertIn('ok and says why', self.image_results)

    def test_attributes_on_a_fat_image(self):
        if not self.have_image:
            self.skipTest('mtools or dosfstools missing')
        failures = [l for l in self.image_results.splitlines()
                    if not l.startswith(('ok ', 'start '))]
        self.assertEqual(failures, [])
        self.assertIn('ok attributes set by the host read back', self.image_results)


@unittest.skipUnless(have('dosbox') and os.path.exists(build_path('dos', 'DOSTEST.EXE')),
                     'dosbox or DOSTEST.EXE missing')
class Restart(unittest.TestCase):
    def test_int18_ends_the_run_after_its_snapshot(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(build_path('dos', 'DOSTEST.EXE'), tmp)
            dosbox.run({'c': (tmp, False)}, ['c:', 'C:\\DOSTEST.EXE RESTART'],
                       {'RESCUE_SCREEN': 'C:\\SCREEN.TXT'}, timeout=60)
            with open(os.path.join(tmp, 'SCREEN.TXT'), 'rb') as f:
                shots = snapshots(f.read().decode('latin-1'))
            self.assertEqual([s.split('\n')[0] for s in shots], ['1: restart ---'])
            results = os.path.join(tmp, 'RESULTS.TXT')
            text = open(results).read() if os.path.exists(results) else ''
            self.assertNotIn('returned', text)


@unittest.skipUnless(have('dosbox') and os.path.exists(build_path('dos', 'RESCUE.EXE')),
                     'dosbox or RESCUE.EXE missing')
class RescueInDosbox(unittest.TestCase):
    def test_healthy_machine_as_on_the_virtual_pc(self):
        with tempfile.TemporaryDirectory() as tmp:
            vpc, dos = os.path.join(tmp, 'vpc'), os.path.join(tmp, 'dos')
            subprocess.run([build_path('tools', 'mkmachine', 'mkmachine'), '--scenario',
                            'healthy', vpc], check=True, stdout=subprocess.DEVNULL)
            shutil.copytree(vpc, dos)
            status = subprocess.run([build_path('rescue', 'rescue'), '--machine', vpc,
                                     '--headless', '--keys', '{Enter}', '--screen',
                                     os.path.join(tmp, 'vpc.screen')]).returncode
            self.assertEqual(status, 0)

            codes, screen = run_rescue(dos, tmp, '{Enter}')
            self.assertEqual(codes[-1], 0)
            with open(os.path.join(tmp, 'vpc.screen'), encoding='utf-8') as f:
                expected = f.read()
            shots = snapshots(screen)
            self.assertEqual(len(shots), 2)
            self.assertIn('Rescue for Windows 95', shots[0])
            self.assertEqual(screen, expected)

            ignore = {'MACHINE.INI'} | {('C/' + s).upper() for s in STAND_INS}
            ignore.add('C/MEDKIT/STARTUP/RESCUE.EXE')
            before, after = tree(vpc), tree(dos)
            self.assertEqual(sorted(set(before) - ignore), sorted(set(after) - ignore))
            differ = [k for k in before if k not in ignore and
                      not filecmp.cmp(before[k], after[k], shallow=False)]
            self.assertEqual(differ, [])


    def test_used_up_keys_end_with_3_as_on_the_virtual_pc(self):
        with tempfile.TemporaryDirectory() as tmp:
            vpc, dos = os.path.join(tmp, 'vpc'), os.path.join(tmp, 'dos')
            subprocess.run([build_path('tools', 'mkmachine', 'mkmachine'), '--scenario',
                            'healthy', vpc], check=True, stdout=subprocess.DEVNULL)
            shutil.copytree(vpc, dos)
            status = subprocess.run([build_path('rescue', 'rescue'), '--machine', vpc,
                                     '--headless', '--keys', '', '--screen',
                                     os.path.join(tmp, 'vpc.screen')]).returncode
            self.assertEqual(status, 3)
            codes, screen = run_rescue(dos, tmp, '')
            self.assertEqual(codes[-1], 3)
            with open(os.path.join(tmp, 'vpc.screen'), encoding='utf-8') as f:
                self.assertEqual(screen, f.read())


def prepare_dos_machine(machine):
    """RESCUE.EXE in the machine's program path and the outside programs as
    stand-ins that end with 0 (the machine folder's are placeholders)."""
    shutil.copy(build_path('dos', 'RESCUE.EXE'),
                os.path.join(machine, 'c', 'MEDKIT', 'STARTUP', 'RESCUE.EXE'))
    for s in STAND_INS:
        with open(os.path.join(machine, 'c', *s.split('/')), 'wb') as f:
            f.write(OK_PROGRAM)


def run_rescue(machine, tmp, keys, cycles='max'):
    """Runs the machine's RESCUE.EXE in DOSBox; (exit codes, screen file in
    the virtual PC's form). The key script and screen file are on T:, a
    folder outside the machine."""
    prepare_dos_machine(machine)
    hooks = os.path.join(tmp, 'hooks')
    os.makedirs(hooks, exist_ok=True)
    with open(os.path.join(hooks, 'KEYS.TXT'), 'w') as f:
        f.write(keys)
    screen = os.path.join(hooks, 'SCREEN.TXT')
    if os.path.exists(screen):
        os.remove(screen)
    mounts = {'t': (hooks, False), 'c': (os.path.join(machine, 'c'), False),
              'a': (os.path.join(machine, 'floppy'), False),
              'e': (os.path.join(machine, 'cd'), True)}
    codes, seconds = dosbox.run(mounts, ['c:', 'C:\\MEDKIT\\STARTUP\\RESCUE.EXE'],
                                {'RESCUE_KEYS': 'T:\\KEYS.TXT',
                                 'RESCUE_SCREEN': 'T:\\SCREEN.TXT'}, cycles=cycles)
    converted = os.path.join(tmp, 'dos.screen')
    text = ''
    if os.path.exists(screen):
        subprocess.run([build_path('tools', 'dosscreen', 'dosscreen'), screen, converted],
                       check=True)
        with open(converted, encoding='utf-8') as f:
            text = f.read()
    run_rescue.seconds = seconds
    return codes, text


@unittest.skipUnless(os.path.exists(build_path('tests', 'dos_target', 'dostest.dos',
                                               'dostest.elf')), 'DOSTEST not linked')
@unittest.skipUnless(os.path.exists(build_path('dos', 'flags.txt')), 'no DOS toolchain')
class HostHeaders(unittest.TestCase):
    """The DOS build's sources see pc.h and the run time's headers only."""

    def compile(self, text):
        with open(build_path('dos', 'flags.txt')) as f:
            flags = f.read().split(';')
        return compile_probe(['g++', *flags, '-c', '{src}', '-o', '{obj}'], text)

    def test_a_host_call_does_not_build(self):
        self.assertEqual(self.compile('#include "platform/pc.h"\n#include <cstring>\n'
                                      'int f(const char* p) { return int(strlen(p)); }\n'), 0)
        for header in ('unistd.h', 'stdlib.h', 'string', 'sys/stat.h', 'platform/host/vpc.h'):
            self.assertNotEqual(self.compile(f'#include <{header}>\n'), 0, header)


class SizeGate(unittest.TestCase):
    """mkexe refuses a program whose code or data segment is over 64 KiB."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.objdir = build_path('tests', 'dos_target', 'dostest.dos')
        # The objects the build links (the folder may hold stale ones).
        with open(os.path.join(self.objdir, 'objects.txt')) as listing:
            self.objects = [line.strip() for line in listing if line.strip()]

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def link(self, heap, extra=(), keep=()):
        elf = os.path.join(self.tmp, 'p.elf')
        subprocess.run(['ld', '-m', 'elf_i386', '-T', os.path.join(
            os.environ['PROJECT_SOURCE_DIR'], 'rescue', 'platform', 'dos', 'rt', 'dos.ld'),
            '--gc-sections', f'--defsym=__heap_size={heap}', '-o', elf,
            *[f'--undefined={k}' for k in keep],
            *self.objects, *extra], check=True)
        return elf

    def mkexe(self, elf, stack):
        exe = os.path.join(self.tmp, 'P.EXE')
        r = subprocess.run([build_path('tools', 'mkexe', 'mkexe'), elf, exe, '--stack-need',
                            str(stack)], capture_output=True, text=True)
        return r.returncode, r.stdout, os.path.exists(exe)

    def test_within_the_limits_writes_the_program(self):
        code, out, written = self.mkexe(self.link(4096), 2000)
        self.assertEqual(code, 0, out)
        self.assertTrue(written)
        self.assertNotIn('OVER', out)
        with open(os.path.join(self.tmp, 'P.EXE'), 'rb') as f:
            header = f.read(28)
        self.assertEqual(header[:2], b'MZ')
        self.assertEqual(header[6:8], b'\0\0', 'no relocations')

    def test_data_segment_over_the_limit_fails(self):
        for heap, stack in ((60000, 2000), (4096, 60000)):
            code, out, written = self.mkexe(self.link(heap), stack)
            self.assertEqual(code, 1)
            self.assertFalse(written)
            self.assertIn('data segment', out)
            self.assertIn('OVER THE LIMIT', out)

    def test_code_segment_over_the_limit_fails(self):
        filler = os.path.join(self.tmp, 'filler.s')
        with open(filler, 'w') as f:
            f.write('.section .text.filler,"ax"\n.globl filler\nfiller:\n'
                    '.fill 70000,1,0x90\n.section .note.GNU-stack,"",@progbits\n')
        obj = os.path.join(self.tmp, 'filler.o')
        subprocess.run(['as', '--32', filler, '-o', obj], check=True)
        code, out, written = self.mkexe(self.link(4096, [obj], ['filler']), 2000)
        self.assertEqual(code, 1)
        self.assertFalse(written)
        self.assertRegex(out, r'code segment \d+ of 65536 bytes  \*\* OVER THE LIMIT')


if __name__ == '__main__':
    unittest.main()
