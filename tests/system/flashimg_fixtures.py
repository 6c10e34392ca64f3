"""The flash image tool (tools/flashimg.py) as the whole-module tests use it:
preparing settings in an image before the module starts, and reading back
what the module left in it."""
import os
import pathlib
import subprocess

SOURCE = pathlib.Path(os.environ.get("AOM_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
FLASHIMG = SOURCE / "tools" / "flashimg.py"


def flashimg(image, *args):
    """Runs the tool on image with args; gives its output (a failure fails the test)."""
    r = subprocess.run(["/usr/bin/python3", str(FLASHIMG), str(image), *args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def env(image):
    """The live settings of an image, by key."""
    out = {}
    for line in flashimg(image, "env").splitlines():
        key, _, value = line.partition("\t")  # "%-13s\t%s"
        out[key.strip()] = value
    return out
