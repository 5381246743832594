"""Runs DOS programs in Debian's dosbox, headless, for the DOS build's tests.

run(mounts, commands, env) writes a configuration whose [autoexec] mounts
host folders (letter -> (folder, cdrom?)) and floppy images (letter -> file), sets the environment variables,
runs the commands and exits. DOSBox itself always ends with status 0, so
each program's exit code (0-9, or 10 for anything higher) comes back through a file in the first mounted
folder: `if errorlevel` lines append it there (a false IF still creates the
file of its redirect, so the lines append and the reader takes the number).
"""
import os
import subprocess
import tempfile
import time

EXIT_FILE = 'EXITCODE.TXT'


def tracked(command):
    """A program's exit code is kept; a drive change or SET is not (and
    DOSBox's [autoexec] holds only a few kilobytes of lines)."""
    return not (command.lower().startswith('set ') or command.endswith(':'))


def conf_text(mounts, commands, env, cycles, images):
    lines = ['[sdl]', 'output=surface', '[dosbox]', 'memsize=16', '[cpu]',
             'core=normal', f'cycles={cycles}', '[mixer]', 'nosound=true',
             '[speaker]', 'pcspeaker=false', 'tandy=off', 'disney=false',
             '[autoexec]']
    for letter, (folder, cdrom) in mounts.items():
        lines.append(f'mount {letter} "{folder}"' + (' -t cdrom' if cdrom else ''))
    for letter, image in (images or {}).items():
        lines.append(f'imgmount {letter} "{image}" -t floppy')
    for name, value in env.items():
        lines.append(f'set {name}={value}')
    first = next(iter(mounts))
    for command in commands:
        lines.append(command)
        if not tracked(command):
            continue
        for code in range(10):
            lines.append(f'if errorlevel {code} if not errorlevel {code + 1} '
                         f'echo {code} >> {first}:\\{EXIT_FILE}')
        lines.append(f'if errorlevel 10 echo 10 >> {first}:\\{EXIT_FILE}')
    lines.append('exit')
    return '\n'.join(lines) + '\n'


def run(mounts, commands, env=None, cycles='max', timeout=120, images=None):
    """Returns (exit codes of the commands, seconds the run took)."""
    first_folder = next(iter(mounts.values()))[0]
    exit_file = os.path.join(first_folder, EXIT_FILE)
    if os.path.exists(exit_file):
        os.remove(exit_file)
    with tempfile.TemporaryDirectory() as tmp:
        conf = os.path.join(tmp, 'dosbox.conf')
        with open(conf, 'w') as f:
            f.write(conf_text(mounts, commands, env or {}, cycles, images))
        environment = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy',
                           HOME=tmp)
        start = time.monotonic()
        subprocess.run(['dosbox', '-conf', conf, '-noconsole', '-exit'],
                       env=environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=False, cwd=tmp)
        seconds = time.monotonic() - start
    codes = []
    if os.path.exists(exit_file):
        with open(exit_file) as f:
            codes = [int(w) for w in f.read().split() if w.isdigit()]
        os.remove(exit_file)
    return codes, seconds
