#!/usr/bin/env python3
"""Checks the module file's dynamic interface: it defines exactly the fifteen
operations, names no needed library, leaves undefined only the six host
imports, and has no writable data: nothing but what the dynamic linker fills
in and then makes read-only (the RELRO range) may stay writable, since the
module keeps nothing between calls. Nor does it choose its code at run time:
no indirect function for the loader to resolve, no cpuid or xgetbv; a module
built for a newer x86-64 level is built for it alone. Reads the ELF file with
readelf and objdump; exits non-zero with the reasons."""

import subprocess
import sys

OPERATIONS = {
    "__mbtowc_dense_utf8", "__mblen_dense_utf8", "__mbstowcs_dense_utf8",
    "__btowc_dense_utf8", "__fgetwc_dense_utf8", "__mbftowc_dense_utf8",
    "__wctomb_dense_utf8", "__wcstombs_dense_utf8", "__wctob_dense_utf8",
    "__mbrtowc_dense_utf8", "__wcrtomb_dense_utf8", "__mbsrtowcs_dense_utf8",
    "__wcsrtombs_dense_utf8", "__wcwidth_dense_utf8", "__wcswidth_dense_utf8",
}
IMPORTS = {"___errno", "_getc_unlocked", "_ungetc_unlocked", "memcpy", "memset", "strlen"}


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def dynamic_symbols(path):
    """(defined, undefined) names of the dynamic symbol table."""
    defined, undefined = set(), set()
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        kind, ndx, name = fields[3], fields[6], fields[7].split("@")[0]
        if kind in ("SECTION", "FILE") or not name:
            continue
        (undefined if ndx == "UND" else defined).add(name)
    return defined, undefined


def relro_range(program_headers):
    """(start, end) of the GNU_RELRO segment; (0, 0) when there is none."""
    for line in program_headers.splitlines():
        fields = line.split()
        if fields and fields[0] == "GNU_RELRO":
            start, size = int(fields[2], 16), int(fields[5], 16)
            return start, start + size
    return 0, 0


def writable_data(path):
    """What stays writable once the module is loaded: each writable section
    with bytes, and each writable load segment, outside the RELRO range."""
    program_headers = readelf("-l", path)
    start, end = relro_range(program_headers)
    found = []
    for line in readelf("-S", path).splitlines():
        # [Nr] Name Type Address Off Size ES Flg ...
        fields = line.replace("[ ", "[").split()
        if len(fields) < 8 or not fields[0].startswith("[") or not fields[0][1:-1].isdigit():
            continue
        name, address, size, flags = fields[1], int(fields[3], 16), int(fields[5], 16), fields[7]
        if "W" in flags and size > 0 and not (start <= address and address + size <= end):
            found.append(f"section {name} ({size} bytes)")
    for line in program_headers.splitlines():
        fields = line.split()
        # LOAD Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align; Flg may be split ("R E")
        if not fields or fields[0] != "LOAD" or "W" not in "".join(fields[6:-1]):
            continue
        address, memory_size = int(fields[2], 16), int(fields[5], 16)
        if not (start <= address and address + memory_size <= end):
            found.append(f"a writable load segment at {address:#x} ({memory_size} bytes)")
    return found


def run_time_dispatch(path):
    """The signs of code chosen at run time: indirect-function relocations
    and symbols, and the instructions that ask the processor what it has."""
    found = []
    relocations = readelf("-r", path)
    if "R_X86_64_IRELATIVE" in relocations:
        found.append("an indirect function (IRELATIVE relocation)")
    if " IFUNC " in readelf("--syms", path):
        found.append("an indirect function symbol")
    code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True).stdout
    for instruction in ("cpuid", "xgetbv"):
        if any(line.split("\t")[-1].split(" ")[0] == instruction for line in code.splitlines()):
            found.append(f"the instruction {instruction}")
    return found


def main():
    path = sys.argv[1]
    problems = []
    header = readelf("-h", path)
    if "DYN (Shared object file)" not in header:
        problems.append("not a shared object")
    if "ELF64" not in header or "X86-64" not in header:
        problems.append("not an LP64 x86-64 object")
    needed = [l for l in readelf("-d", path).splitlines() if "(NEEDED)" in l]
    if needed:
        problems.append("names needed libraries: " + "; ".join(l.strip() for l in needed))
    defined, undefined = dynamic_symbols(path)
    if defined - OPERATIONS:
        problems.append("exports more than the operations: " + ", ".join(sorted(defined - OPERATIONS)))
    if OPERATIONS - defined:
        problems.append("does not export: " + ", ".join(sorted(OPERATIONS - defined)))
    if undefined - IMPORTS:
        problems.append("imports more than the host's six: " + ", ".join(sorted(undefined - IMPORTS)))
    if "TEXTREL" in readelf("-d", path):
        problems.append("has text relocations")
    writable = writable_data(path)
    if writable:
        problems.append("has writable data: " + "; ".join(writable))
    dispatch = run_time_dispatch(path)
    if dispatch:
        problems.append("chooses code at run time: " + "; ".join(dispatch))
    for problem in problems:
        print(f"{path}: {problem}")
    if not problems:
        print(f"{path}: exports the {len(OPERATIONS)} operations, needs no library, "
              f"imports only {', '.join(sorted(undefined))}, has no writable data, "
              "chooses no code at run time")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
