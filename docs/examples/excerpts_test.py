#!/usr/bin/env python3
"""Every C++ block of docs/using-the-sdk.md is a run of whole lines, indentation included, of one of the example
programs beside this file, as they stand: an excerpt that no longer is one fails, so the document shows the code
that the examples' tests run."""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
DOCUMENT = HERE.parent / "using-the-sdk.md"


def holds(lines, block):
    return any(lines[at:at + len(block)] == block for at in range(len(lines) - len(block) + 1))


def main():
    sources = [path.read_text().splitlines() for path in sorted(HERE.glob("*.cpp"))]
    blocks = re.findall(r"^```cpp\n(.*?)^```$", DOCUMENT.read_text(), re.S | re.M)
    if not blocks:
        print(f"{DOCUMENT}: no C++ block")
        return 1
    strays = [block for block in blocks if not any(holds(lines, block.splitlines()) for lines in sources)]
    for block in strays:
        print(f"{DOCUMENT}: this block is not in any example program:\n{block}")
    return 1 if strays else 0


if __name__ == "__main__":
    sys.exit(main())
