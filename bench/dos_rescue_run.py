#!/usr/bin/env python3
"""RESCUE.EXE's whole run on a healthy machine in DOSBox at a fixed speed
(cycles=fixed 30000, roughly a fast 486), for the machine of mkmachine's
default size (240 records) and for 10x the records (--size 2400), with DOSBox's own start-up (the same mounts and an
empty run) measured in the same session and taken off.

    bench/dos_rescue_run.py [BUILD_DIR] [--runs N]
"""
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'dos_target'))
os.environ.setdefault('PROJECT_BINARY_DIR', os.path.join(HERE, '..', 'build'))
import dosbox  # noqa: E402
import dosbox_test  # noqa: E402

CYCLES = 'fixed 30000'


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    runs = 3
    if '--runs' in sys.argv:
        runs = int(sys.argv[sys.argv.index('--runs') + 1])
    if args:
        os.environ['PROJECT_BINARY_DIR'] = os.path.abspath(args[0])
        dosbox_test.BUILD = os.environ['PROJECT_BINARY_DIR']
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for size in (240, 2400):
            machine = os.path.join(tmp, f'm{size}')
            subprocess.run([dosbox_test.build_path('tools', 'mkmachine', 'mkmachine'),
                            '--scenario', 'healthy', '--size', str(size), machine],
                           check=True, stdout=subprocess.DEVNULL)
            dosbox_test.prepare_dos_machine(machine)
            mounts = {'c': (os.path.join(machine, 'c'), False),
                      'a': (os.path.join(machine, 'floppy'), False),
                      'e': (os.path.join(machine, 'cd'), True)}
            empty, full = [], []
            for _ in range(runs):
                _, seconds = dosbox.run(mounts, ['c:'], cycles=CYCLES)
                empty.append(seconds)
                work = os.path.join(tmp, f'copy{size}')
                subprocess.run(['rm', '-rf', work], check=True)
                subprocess.run(['cp', '-a', machine, work], check=True)
                codes, _ = dosbox_test.run_rescue(work, tmp, '{Enter}', cycles=CYCLES)
                if codes[-1:] != [0]:
                    sys.exit(f'RESCUE.EXE ended with {codes} on the size-{size} machine')
                full.append(dosbox_test.run_rescue.seconds)
            start, whole = statistics.median(empty), statistics.median(full)
            results[size] = (start, whole)
            print(f'{size:5} records: DOSBox start-up {start:.2f} s, whole run {whole:.2f} s, '
                  f'RESCUE.EXE {whole - start:.2f} s')
    one, ten = results[240][1] - results[240][0], results[2400][1] - results[2400][0]
    if one > 0:
        print(f'10x the records: {ten / one:.1f}x the time')


if __name__ == '__main__':
    main()
