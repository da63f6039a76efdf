"""Gathering of the photo sources into the cache. Filled in below."""
import os
import subprocess
import sys


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def npm_unpack(spec, dest, workdir):
    """npm pack SPEC into workdir and unpack it into dest (dest/package/...)."""
    os.makedirs(workdir, exist_ok=True)
    name = subprocess.run(['npm', 'pack', spec, '--silent'], cwd=workdir, check=True,
                          capture_output=True, text=True).stdout.strip().splitlines()[-1]
    os.makedirs(dest, exist_ok=True)
    subprocess.run(['tar', 'xzf', os.path.join(workdir, name), '-C', dest], check=True)
    return os.path.join(workdir, name)
