"""Fails when one name is defined in two places of the module: two firmware
libraries, two objects of one library, or a library and the module's own
objects. The linker would take one silently (an archive member that is not
needed is never pulled in), so a real definition could lose to a stand-in.

Usage: one_definition.py FILE... (static libraries and object files)."""
import collections
import subprocess
import sys

# Strong definitions only: weak and unique symbols (inline functions,
# templates, their guards) are meant to be everywhere.
STRONG = set("TDBRGSC")


def definitions(path):
    out = subprocess.run(["nm", "-P", "-A", "-g", "--defined-only", path],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        where, _, rest = line.partition(": ")
        fields = rest.split()
        # the compiler's own PIC thunks are shared comdat sections
        if len(fields) >= 2 and fields[1] in STRONG and not fields[0].startswith("__x86.get_pc_thunk"):
            yield fields[0], where


def main(paths):
    places = collections.defaultdict(list)
    for p in paths:
        for name, where in definitions(p):
            places[name].append(where)
    twice = {n: w for n, w in places.items() if len(w) > 1}
    for name in sorted(twice):
        demangled = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
        print(f"{demangled} is defined in {len(twice[name])} places:")
        for w in twice[name]:
            print(f"  {w}")
    if twice:
        return 1
    print(f"one definition each: {len(places)} names in {len(paths)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
