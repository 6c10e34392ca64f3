"""The rows a benchmark gives bench/run-all besides its own lines: one
tab-separated line per measured path, "ROW", path, module, reference,
ratio, goal ("<= 1.1", ">= 0.8" or "-" where there is none)."""
import math
import sys


def held(ratio, goal):
    """"yes", "no", or "-" where the goal or the ratio is missing."""
    if goal in ("", "-") or ratio is None or (isinstance(ratio, float) and math.isnan(ratio)):
        return "-"
    op, value = goal.split()
    value = float(value)
    return "yes" if (ratio <= value if op == "<=" else ratio >= value) else "no"


def row(path, module, reference, ratio, goal="-"):
    text = "-" if ratio is None else f"{ratio:.2f}"
    print("\t".join(["ROW", path, module, reference, text, goal]), flush=True)
    sys.stdout.flush()
