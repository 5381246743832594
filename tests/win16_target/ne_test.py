#!/usr/bin/env python3
"""TCPFERRY.EXE as Windows' loader reads it, the size gate of the NE writer,
the stack check's count of callbacks nested in calls into Windows, and the
headers that the Win16 build and the host build let the relay's system code
see.

Paths come from the environment ctest sets: PROJECT_BINARY_DIR (the build:
win16/TCPFERRY.EXE, tools/mkne/mkne, the program's objects) and
PROJECT_SOURCE_DIR.
"""
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from probe_compile import compile_probe  # noqa: E402

BUILD = os.environ.get('PROJECT_BINARY_DIR', '')
SOURCE = os.environ.get('PROJECT_SOURCE_DIR', '')
OBJDIR = os.path.join(BUILD, 'tcpferry', 'tcpferry_win16.win16')
ELF = os.path.join(OBJDIR, 'tcpferry_win16.elf')
EXE = os.path.join(BUILD, 'win16', 'TCPFERRY.EXE')
LAYER = os.path.join(SOURCE, 'tcpferry', 'platform', 'win16')
MKNE = os.path.join(BUILD, 'tools', 'mkne', 'mkne')
STACKCHECK = os.path.join(SOURCE, 'tools', 'mkexe', 'stackcheck.py')


def symbols(elf):
    out = subprocess.run(['nm', elf], capture_output=True, text=True, check=True).stdout
    return {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines()) if len(f) == 3}


def names(data, at):
    """A resident or non-resident name table: {ordinal: name}."""
    found = {}
    while data[at]:
        n = data[at]
        found[struct.unpack_from('<H', data, at + 1 + n)[0]] = data[at + 1:at + 1 + n].decode()
        at += 3 + n
    return found


class NeFile:
    """The parts of an NE file that the loader uses, read independently of mkne."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            d = self.data = f.read()
        assert d[:2] == b'MZ'
        ne = self.ne = struct.unpack_from('<I', d, 0x3C)[0]
        assert d[ne:ne + 2] == b'NE'
        h = lambda off: struct.unpack_from('<H', d, ne + off)[0]  # noqa: E731
        self.flags, self.autodata, self.heap, self.stack = h(0x0C), h(0x0E), h(0x10), h(0x12)
        self.ip, self.cs, self.sp, self.ss = h(0x14), h(0x16), h(0x18), h(0x1A)
        self.shift = h(0x32)
        self.segments = []
        for i in range(h(0x1C)):
            off, size, flags, minimum = struct.unpack_from('<4H', d, ne + h(0x22) + 8 * i)
            self.segments.append((off << self.shift, size, flags, minimum))
        self.resident = names(d, ne + h(0x26))
        self.nonresident = names(d, struct.unpack_from('<I', d, ne + 0x2C)[0])
        imported = ne + h(0x2A)
        self.modules = []
        for i in range(h(0x1E)):
            at = imported + struct.unpack_from('<H', d, ne + h(0x28) + 2 * i)[0]
            self.modules.append(d[at + 1:at + 1 + d[at]].decode())
        self.entries = {}
        at, ordinal = ne + h(0x04), 1
        while d[at]:
            count, kind = d[at], d[at + 1]
            at += 2
            for _ in range(count):
                if kind == 0xFF:
                    flags, int3f, seg, off = struct.unpack_from('<BHBH', d, at)
                    assert int3f == 0x3FCD
                    self.entries[ordinal] = (flags, seg, off)
                    at += 6
                elif kind != 0:
                    raise AssertionError('fixed bundle not expected')
                ordinal += 1
        self.relocations = []
        off, size, flags, _ = self.segments[1]
        if flags & 0x0100:
            at = off + size
            for i in range(struct.unpack_from('<H', d, at)[0]):
                self.relocations.append(struct.unpack_from('<BBHHH', d, at + 2 + 8 * i))


@unittest.skipUnless(os.path.exists(EXE), 'TCPFERRY.EXE not built')
class TcpferryExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ne = NeFile(EXE)
        cls.symbols = symbols(ELF)

    def test_header_segments_and_start(self):
        ne = self.ne
        self.assertEqual(ne.flags, 0x030A)
        self.assertEqual(ne.autodata, 2)
        self.assertEqual((ne.cs, ne.ip), (1, self.symbols['_start']))
        self.assertEqual((ne.ss, ne.sp), (2, 0))
        self.assertEqual(len(ne.segments), 2)
        code, data = ne.segments
        self.assertEqual(code[2] & 1, 0, 'segment 1 is code')
        self.assertEqual(data[2] & 1, 1, 'segment 2 is data')
        # The loaded bytes are the ELF's, and DGROUP's allocation covers the BSS.
        self.assertEqual(data[3], self.symbols['__bss_end'])
        text = subprocess.run(['objcopy', '-O', 'binary', '--only-section=.text', ELF, '/dev/stdout'],
                              capture_output=True, check=True).stdout
        self.assertEqual(ne.data[code[0]:code[0] + code[1]], text)
        self.assertLessEqual(data[3] + ne.heap + ne.stack, 65536)

    def test_names_and_exports_by_ordinal(self):
        ne = self.ne
        self.assertEqual(ne.resident, {0: 'TCPFERRY', 1: 'EVENTHANDLER', 2: 'DDECALLBACK16'})
        self.assertIn(0, ne.nonresident)
        self.assertEqual(ne.entries, {1: (1, 1, self.symbols['Win16WindowEntry']),
                                      2: (1, 1, self.symbols['Win16DdeEntry'])})

    def test_imports_are_far_addresses_by_ordinal_into_chain_ends(self):
        ne = self.ne
        self.assertEqual(sorted(ne.modules), ['DDEML', 'KERNEL', 'USER', 'WINSOCK'])
        data_off = ne.segments[1][0]
        seen = set()
        for kind, flags, offset, module, ordinal in ne.relocations:
            self.assertEqual((kind, flags), (3, 1))
            # A non-additive record's target ends its chain.
            self.assertEqual(ne.data[data_off + offset:data_off + offset + 2], b'\xff\xff')
            seen.add((ne.modules[module - 1], ordinal))
        for wanted in [('KERNEL', 91), ('KERNEL', 30), ('USER', 5), ('USER', 41), ('USER', 136),
                       ('USER', 421), ('DDEML', 2), ('DDEML', 27), ('WINSOCK', 16),
                       ('WINSOCK', 115), ('WINSOCK', 151)]:
            self.assertIn(wanted, seen)
        slots = {v: k for k, v in self.symbols.items() if k.startswith('Imp_')}
        self.assertEqual(len(ne.relocations), len(slots))
        self.assertEqual({r[2] for r in ne.relocations}, set(slots))


@unittest.skipUnless(os.path.exists(ELF), 'TCPFERRY.EXE not linked')
class SizeGate(unittest.TestCase):
    """mkne refuses code or DGROUP over 64 KiB and prints both figures."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.objects = sorted(os.path.join(OBJDIR, o) for o in os.listdir(OBJDIR)
                              if o.endswith('.o'))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def filler(self, name, section, size, byte):
        src = os.path.join(self.tmp, f'{name}.s')
        with open(src, 'w') as f:
            f.write(f'.section {section}\n.globl filler\nfiller:\n.fill {size},1,{byte}\n'
                    '.section .note.GNU-stack,"",@progbits\n')
        obj = os.path.join(self.tmp, f'{name}.o')
        subprocess.run(['as', '--32', src, '-o', obj], check=True)
        return [obj]

    def mkne(self, extra=(), heap=8192, stack=2000):
        elf = os.path.join(self.tmp, 'p.elf')
        subprocess.run(['ld', '-m', 'elf_i386', '-T', os.path.join(LAYER, 'win16.ld'),
                        '--gc-sections', '--undefined=filler', '-o', elf, *self.objects,
                        *extra], check=True, capture_output=True)
        exe = os.path.join(self.tmp, 'P.EXE')
        r = subprocess.run([MKNE, elf, exe, '--module', 'P', '--description', 'p', '--heap',
                            str(heap), '--stack-need', str(stack)], capture_output=True, text=True)
        return r.returncode, r.stdout, os.path.exists(exe)

    def test_within_the_limits_prints_both_and_writes(self):
        code, out, written = self.mkne()
        self.assertEqual(code, 0, out)
        self.assertTrue(written)
        self.assertRegex(out, r'code segment \d+ of 65536 bytes\n')
        self.assertRegex(out, r'DGROUP \d+ of 65536 bytes: data \d+ \+ BSS \d+ \+ stack 4048 '
                              r'\+ local heap 8192')

    def test_over_the_limit_fails_and_writes_nothing(self):
        cases = [
            ('code', self.filler('code', '.text.filler,"ax"', 70000, 0x90), 8192, 2000),
            ('DGROUP', self.filler('bss', '.bss.filler,"aw",@nobits', 56000, 0), 8192, 2000),
            ('DGROUP', [], 60000, 2000),
            ('DGROUP', [], 8192, 60000),
        ]
        for what, extra, heap, stack in cases:
            with self.subTest(what=what, heap=heap, stack=stack):
                code, out, written = self.mkne(extra, heap, stack)
                self.assertEqual(code, 1, out)
                self.assertFalse(written)
                self.assertIn('code segment', out)
                self.assertIn('DGROUP', out)
                line = next(l for l in out.splitlines() if what in l)
                self.assertIn('OVER THE LIMIT', line)


class NestedCallbacks(unittest.TestCase):
    """A call into Windows may run a callback on the same stack, and that one
    another: the stack check adds the callbacks' worst path per level."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        with open(os.path.join(self.tmp, 'f.cpp'), 'w') as f:
            f.write('extern "C" void Win16Call();\n'
                    'extern "C" void Use(volatile char*);\n'
                    'extern "C" void Callback() { volatile char b[1000]; Use(b); Win16Call(); }\n'
                    'extern "C" void Root() { volatile char b[100]; Use(b); Win16Call(); }\n'
                    'extern "C" void Use(volatile char* p) { p[0] = 0; }\n')
        with open(os.path.join(self.tmp, 'w.s'), 'w') as f:
            f.write('.globl Win16Call\nWin16Call: ret\n.section .note.GNU-stack,"",@progbits\n')
        subprocess.run(['g++', '-m16', '-O1', '-ffreestanding', '-fno-asynchronous-unwind-tables',
                        '-fcallgraph-info=su', '-c', 'f.cpp', '-o', 'f.o'], cwd=self.tmp, check=True)
        subprocess.run(['as', '--32', 'w.s', '-o', 'w.o'], cwd=self.tmp, check=True)
        subprocess.run(['ld', '-m', 'elf_i386', '-e', 'Root', '-o', 'p.elf', 'f.o', 'w.o'],
                       cwd=self.tmp, check=True)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def worst(self, nesting):
        out = os.path.join(self.tmp, 'stack')
        r = subprocess.run(['python3', STACKCHECK, '--out', out, '--elf', 'p.elf', '--root', 'Root',
                            '--asm', 'Win16Call=60', '--nested', 'Win16Call=Callback',
                            '--nesting', str(nesting), 'f.o'], cwd=self.tmp, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            return int(f.read()), r.stdout

    def test_each_level_adds_the_callbacks_path(self):
        (w0, _), (w1, out1), (w2, out2) = self.worst(0), self.worst(1), self.worst(2)
        self.assertGreater(w1 - w0, 1000 + 60)
        self.assertEqual(w2 - w1, w1 - w0)
        self.assertIn('Win16Call -> (nested) -> Callback', out1)
        self.assertEqual(out2.count('(nested)'), 2)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, 'win16', 'flags.txt')), 'no Win16 build')
class HostHeaders(unittest.TestCase):
    """The Win16 build's sources see the platform headers and the 16-bit run
    time's only."""

    def compile(self, text):
        with open(os.path.join(BUILD, 'win16', 'flags.txt')) as f:
            flags = f.read().split(';')
        return compile_probe(['g++', *flags, '-c', '{src}', '-o', '{obj}'], text)

    def test_a_host_header_does_not_build(self):
        self.assertEqual(self.compile(
            '#include "tcpferry/relay.h"\n#include <cstdlib>\n#include <cstring>\n'
            'int f(const char* p) { return int(std::strlen(p)) + win16::WSAGetLastError(); }\n'), 0)
        for header in ('<sys/socket.h>', '<unistd.h>', '<stdlib.h>', '<string>', '<windows.h>',
                       '"tcpferry/platform/host/task.h"'):
            self.assertNotEqual(self.compile(f'#include {header}\n'), 0, header)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, 'compile_commands.json')),
                     'no compile commands')
class HostBuildHeaders(unittest.TestCase):
    """The host build compiles the relay's system code with the same view:
    a host header in tcpferry/*.cpp does not build there either."""

    def compile(self, text):
        with open(os.path.join(BUILD, 'compile_commands.json')) as f:
            entry = next(e for e in json.load(f)
                         if e['file'] == os.path.join(SOURCE, 'tcpferry', 'server.cpp'))
        words = shlex.split(entry['command'])
        words[words.index('-o') + 1] = '{obj}'
        words[words.index('-c') + 1] = '{src}'
        return compile_probe(words, text, cwd=entry['directory'])

    def test_a_host_header_does_not_build(self):
        self.assertEqual(self.compile(
            '#include "tcpferry/relay.h"\n#include <cstdlib>\n#include <cstring>\n'
            'int f(const char* p) { return int(std::strlen(p)) + win16::WSAGetLastError(); }\n'), 0)
        for header in ('<sys/socket.h>', '<unistd.h>', '<string>', '<cstdio>',
                       '"tcpferry/platform/host/task.h"'):
            self.assertNotEqual(self.compile(f'#include {header}\n'), 0, header)


if __name__ == '__main__':
    unittest.main()
