"""The floors of rescue's own code see pc.h and the floors below them only.

Each probe is compiled with the build's own command for a source file of the
floor (from compile_commands.json), so what is checked is what the build
does: the headers of the floor and those below it compile, and a header of a
floor above, or of the platform layers behind pc.h, is a missing file.
"""
import glob
import json
import os
import shlex
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.environ['PROJECT_SOURCE_DIR']
BINARY = os.environ['PROJECT_BINARY_DIR']
RESCUE = os.path.join(SOURCE, 'rescue')
FLOORS = ['base', 'console', 'engine', 'driver']
# Headers behind pc.h: the virtual PC, the DOS layer, the code both share.
PLATFORM_HEADERS = ['platform/host/vpc.h', 'platform/host/vpc_internal.h',
                    'platform/dos/layer.h', 'platform/common/stream_reader.h']


def headers(floor):
    return sorted(os.path.relpath(h, RESCUE)
                  for h in glob.glob(os.path.join(RESCUE, floor, '*.h')))


def floor_command(floor):
    """The compiler and its flags for a file of the floor, without the file."""
    with open(os.path.join(BINARY, 'compile_commands.json')) as f:
        entries = json.load(f)
    prefix = os.path.join(RESCUE, floor) + os.sep
    for entry in entries:
        if entry['file'].startswith(prefix) and f'rescue_{floor}.dir' in entry['command']:
            words = shlex.split(entry['command'])
            flags, skip = [], False
            for word in words:
                if skip:
                    skip = False
                elif word in ('-o', '-c', '-MF', '-MT', '-MQ'):
                    skip = True
                elif word not in ('-MD', '-MMD'):
                    flags.append(word)
            return flags, entry['directory']
    raise AssertionError(f'no compile command for a file of rescue/{floor}')


class Floors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.commands = {floor: floor_command(floor) for floor in FLOORS}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def compile(self, floor, includes, name):
        flags, directory = self.commands[floor]
        probe = os.path.join(self.tmp.name, f'{floor}_{name}.cpp')
        with open(probe, 'w') as f:
            f.writelines(f'#include "{h}"\n' for h in includes)
        return subprocess.run([*flags, '-fsyntax-only', probe], cwd=directory,
                              capture_output=True, text=True)

    def test_a_floor_sees_its_own_headers_and_those_below(self):
        for k, floor in enumerate(FLOORS):
            seen = ['platform/pc.h'] + [h for f in FLOORS[:k + 1] for h in headers(f)]
            with self.subTest(floor=floor):
                result = self.compile(floor, seen, 'seen')
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_header_above_or_behind_pc_h_is_missing(self):
        cases = [(floor, header) for k, floor in enumerate(FLOORS)
                 for header in PLATFORM_HEADERS + [h for f in FLOORS[k + 1:] for h in headers(f)]]
        self.assertTrue(any(floor == 'base' and header.startswith('driver/')
                            for floor, header in cases))
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(
                lambda c: self.compile(c[0], [c[1]], c[1].replace('/', '_')), cases))
        for (floor, header), result in zip(cases, results):
            with self.subTest(floor=floor, header=header):
                self.assertNotEqual(result.returncode, 0, f'{floor} includes {header}')
                self.assertIn(f'{header}: No such file or directory', result.stderr)


if __name__ == '__main__':
    unittest.main()
