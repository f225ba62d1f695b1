#!/usr/bin/python3
"""Makes the unity batches of a build tree include their sources by relative path.

CMake 3.25 writes each batch (CMakeFiles/<target>.dir/Unity/unity_N_cxx.cxx)
with the absolute path of every source it includes. A second clone of the
same tree then compiles different bytes, and the compiler cache serves none
of its batches. With the path relative to the batch, both clones compile the
same text, and the preprocessor still finds the same file (a quoted include
is looked up beside the file that includes it first).

  relocate-unity.py BUILD_DIR

A batch whose text is already relative is left alone, so its time stamp
stays and ninja does not compile it again. CMake writes a batch anew only
when its own text changed; the build runs this after every configure step.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^#include "(/[^"]+)"$', re.M)


def relocate(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    folder = os.path.dirname(os.path.abspath(path))
    new = INCLUDE.sub(lambda m: '#include "%s"' % os.path.relpath(m.group(1), folder), text)
    if new == text:
        return False
    tmp = path + ".relocating"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(new)
    os.replace(tmp, path)
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 64
    changed = 0
    for top, dirs, files in os.walk(sys.argv[1]):
        if os.path.basename(top) != "Unity":
            continue
        for name in files:
            if name.startswith("unity_") and name.endswith((".cxx", ".c")) and relocate(os.path.join(top, name)):
                changed += 1
    if changed:
        print(f"[build] {changed} unity batches now include their sources by relative path")
    return 0


if __name__ == "__main__":
    sys.exit(main())
