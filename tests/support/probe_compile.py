"""Compiles a few lines of C++ with a build's own command, to check which
headers that build lets its sources see."""
import os
import subprocess
import tempfile


def compile_probe(command, text, cwd=None):
    """The exit status of COMMAND (a list of words in which "{src}" and
    "{obj}" stand for the probe's source and object) on TEXT."""
    with tempfile.TemporaryDirectory() as tmp:
        src, obj = os.path.join(tmp, 'probe.cpp'), os.path.join(tmp, 'p.o')
        with open(src, 'w') as f:
            f.write(text)
        words = [w.replace('{src}', src).replace('{obj}', obj) for w in command]
        return subprocess.run(words, capture_output=True, text=True, cwd=cwd or tmp).returncode
