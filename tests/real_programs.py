#!/usr/bin/env python3
"""Real programs of this machine run in th_TH.UTF-8 twice, on the platform
alone and with the preload library, on corpus texts and small fixtures.

On valid text the two runs agree. Where the module's rules differ from the
platform's on purpose (the overlong C0 80 is a character, U+0000, of two
bytes; a surrogate is a character), the runs differ exactly as the module
says. One group checks the fall-back when the module cannot be loaded, and
one `thcharmap run`, which sets the preload library up itself.

Every run must exit with the status its case names (0 unless it says) and
print nothing on standard error, so that two runs failing alike (a missing
file, a program that cannot start) never pass as agreeing; an input file that
is not there fails its case by name before anything runs.

Fails when th_TH.UTF-8 is not found: CTest points LOCPATH at the copy the
build compiles.
"""

import argparse
import locale
import os
import resource
import subprocess
import sys
import tempfile

THAI = "th_TH.UTF-8"
MISSING_LOCALE = ("FAILED: th_TH.UTF-8 is not found; run the tests through ctest, which sets "
                  "LOCPATH to the locales the build makes")

# Fixtures whose bytes show the module answering (written to a temporary
# directory; each line ends in a newline, which is a character too).
FIXTURES = {
    "overlong.txt": b"a\xc0\x80b\n",         # C0 80: U+0000 in two bytes
    "surrogate.txt": b"a\xed\xa0\x80b\n",    # ED A0 80: U+D800
    "overlong3.txt": b"x\xe0\x80\x80y\n",    # E0 80 80: U+0000 in three bytes
    "emoji.txt": b"\xf0\x9f\x98\x80|\n",      # U+1F600: no width in the module's table
    "thai.txt": "ภาษา\n".encode(),
    "words.txt": "ภาษา ไทย ".encode() + b"a\xed\xa0\x80b c\n",
    "scan.txt": "xภาษา 42\nไทย\nข1 ข22 ข333 ค 5\n".encode(),
}

# Matches $x (whose bytes printf makes) against patterns of one to three
# characters between a and b, and says which match.
BASH_PATTERNS = ('x=$(printf "{bytes}"); for p in a "a?b" "a??b" "a???b"; do '
                 '[[ $x == $p ]] && r=y || r=n; printf "%s=%s" "$p" $r; '
                 '[[ $p == "a???b" ]] && echo || printf " "; done')

# siblings.c on a C0 80 b ED A0 80 and 41,D800,42,DC00,110000.
SIBLINGS_PLATFORM = """\
mbrtoc32 1:61 -1(EILSEQ) -1(EILSEQ) 1:62 -1(EILSEQ) -1(EILSEQ) -1(EILSEQ) init=1
mbrtoc16 1:61 -1(EILSEQ) -1(EILSEQ) 1:62 -1(EILSEQ) -1(EILSEQ) -1(EILSEQ) init=1
mbrtoc8 1:61 -1(EILSEQ) -1(EILSEQ) 1:62 -1(EILSEQ) -1(EILSEQ) -1(EILSEQ) init=1
mbrlen 1 -1(EILSEQ) -1(EILSEQ) 1 -1(EILSEQ) -1(EILSEQ) -1(EILSEQ)
mbsnrtowcs -1(EILSEQ) init=1
c8rtomb 1:61 -1(EILSEQ) -1(EILSEQ) 1:62 0: -1(EILSEQ) -1(EILSEQ) init=1
c32rtomb 1:41 -1(EILSEQ) 1:42 -1(EILSEQ) 4:F4908080 init=1
c16rtomb 1:41 0: -1(EILSEQ) -1(EILSEQ) init=1
wcsnrtombs -1(EILSEQ)
"""
SIBLINGS_MODULE = """\
mbrtoc32 1:61 2:0 1:62 3:D800 init=1
mbrtoc16 1:61 2:0 1:62 3:D800 init=1
mbrtoc8 1:61 2:00 1:62 3:ED -3:A0 -3:80 init=1
mbrlen 1 2 1 3
mbsnrtowcs 3:61:0:62@5 1:D800@-1 init=1
c8rtomb 1:61 0: 1:00 1:62 0: 0: 3:EDA080 init=1
c32rtomb 1:41 3:EDA080 1:42 3:EDB080 4:F4908080 init=1
c16rtomb 1:41 0: 4:EDA08042 3:EDB080 init=1
wcsnrtombs 4:41EDA080 4:42EDB080 4:F4908080
"""

# wide_stdio.c: each row of calls, on the platform in C.UTF-8 and with the
# module in th_TH.UTF-8.
WIDE_STDIO_PLATFORM = """\
mbrtowc C0 80: -1 value 5A5A/EILSEQ
fgetwc: 61 WEOF/EILSEQ error-flag
fgetws: null/EILSEQ
fputwc D800: D800 bytes 3F
fwprintf D800 E01: 3 bytes 3F 7C E0 B8 81
fgetwc from popen: killed by signal 11
null output: wcrtomb 1 c32rtomb 1 c16rtomb 1 c8rtomb 1
mbrtoc16 4:D83D, mbrtowc 1:41, mbrtoc16 -3:DE00
"""
WIDE_STDIO_MODULE = """\
mbrtowc C0 80: 2 value 0
fgetwc: 61 0 62 A WEOF eof-flag
fgetws: wcslen 1: 61 0 62 A 0
fputwc D800: D800 bytes ED A0 80
fwprintf D800 E01: 3 bytes ED A0 80 7C E0 B8 81
fgetwc from popen: 61 0 62 WEOF eof-flag
null output: wcrtomb 1 c32rtomb 1 c16rtomb 1 c8rtomb 1
mbrtoc16 4:D83D, mbrtowc 1:41, mbrtoc16 -3:DE00
"""

# diagnostics.c: each call, after wide output on standard error or output,
# and the exit status it leaves (a negative one a signal's).
DIAGNOSTIC_CALLS = {
    "perror": 0, "error": 4, "error_at_line": 6, "warn": 0, "err": 3, "errx": 3, "verr": 3,
    "verrx": 3, "psignal": 0, "assert": -6, "assert_perror": -6, "strerror": 0, "getopt": 0,
    "fortify": -6,
}
DIAGNOSTICS_PERROR = """\
ก เขียน, uselocale errno 1234
ไฟล์: No such file or directory
No such file or directory
ข อีก
"""

# wide_scan.c on scan.txt, from the file and through a pipe.
WIDE_SCAN = """\
fgetwc x
wscanf 2: ภาษา 42 7
fgetwc A
ungetwc ก
fgetws กไทย
ข 1, 1
ข 22, 23
ข 333, 356
fgetwc ค
wscanf 1, then A, end 0
"""

# wcwidth of U+1F600 and wcswidth of ก😀, called through the dynamic linker.
PYTHON_WIDTHS = ["{python}", "-c",
                 "import ctypes\n"
                 "libc = ctypes.CDLL(None)\n"
                 "print(libc.wcwidth(0x1F600), libc.wcswidth(ctypes.c_wchar_p('ก😀'), 8))"]

# A case: the program's arguments ({corpus}, {fixtures}, {data} expanded),
# and either "same" (both runs print the same, something; `platform` pins
# that output when given) or the two outputs expected, platform first;
# `platform_env` sets variables for the run without the module, `served_env`
# for the run with it, and `served_stderr` is what that run writes there.
# With "merged" standard error is read with standard output, in the order
# the program wrote them, and `status` is the exit status both runs leave.
CASES = {
    "wc": [
        {"argv": ["wc", "-m", "{corpus}/thai.txt"], "same": True,
         "platform": "157710 {corpus}/thai.txt\n"},
        {"argv": ["wc", "-m", "{corpus}/mixed.txt"], "same": True},
        {"argv": ["wc", "-m", "{corpus}/cjk.txt"], "same": True,
         "platform": "179746 {corpus}/cjk.txt\n"},
        {"argv": ["wc", "-m", "{corpus}/ucs31.txt"], "same": True,
         "platform": "74782 {corpus}/ucs31.txt\n"},
        {"argv": ["wc", "-m", "{data}/overlong.txt"],
         "outputs": ("3 {data}/overlong.txt\n", "4 {data}/overlong.txt\n")},
        {"argv": ["wc", "-m", "{data}/surrogate.txt"],
         "outputs": ("3 {data}/surrogate.txt\n", "4 {data}/surrogate.txt\n")},
        {"argv": ["wc", "-m", "{data}/overlong3.txt"],
         "outputs": ("3 {data}/overlong3.txt\n", "4 {data}/overlong3.txt\n")},
        # wc -L adds up wcwidth: Thai combining marks take no column in both
        # tables; above U+FFFF the module gives a width to private use only.
        {"argv": ["wc", "-L", "{corpus}/thai.txt"], "same": True,
         "platform": "210 {corpus}/thai.txt\n"},
        {"argv": ["wc", "-L", "{data}/emoji.txt"],
         "outputs": ("3 {data}/emoji.txt\n", "1 {data}/emoji.txt\n")},
    ],
    "grep": [
        {"argv": ["grep", "-c", "ภาษา", "{corpus}/thai.txt"], "same": True, "platform": "2\n"},
        {"argv": ["grep", "-c", "ก.ร", "{corpus}/thai.txt"], "same": True, "platform": "911\n"},
        {"argv": ["grep", "-c", "ไฟล์", "{corpus}/mixed.txt"], "same": True},
    ],
    "sed": [
        {"argv": ["sed", "s/ไฟล์/[file]/g", "{corpus}/thai.txt"], "same": True},
        {"argv": ["sed", "-n", "/ติดตั้ง/p", "{corpus}/mixed.txt"], "same": True},
        {"argv": ["sed", "y/กขค/abc/", "{corpus}/thai.txt"], "same": True},
    ],
    "column": [
        {"argv": ["column", "-t", "-s", "\t", "{fixtures}/thai_table.tsv"], "same": True},
    ],
    "bash": [
        # ${#x} counts characters with mbrlen and mbstowcs.
        {"argv": ["bash", "-c", 'x="ภาษาไทย"; echo ${#x} "${x:1:2}"'], "same": True,
         "platform": "7 าษ\n"},
        {"argv": ["bash", "-c", 'x=$(printf "a\\300\\200b"); echo ${#x}'],
         "outputs": ("4\n", "3\n")},
        # [[ ]] matches the wide string that mbsnrtowcs makes. To the module
        # C0 80 is U+0000, which ends that string: $x matches "a". To the
        # platform the invalid bytes are matched one by one.
        {"argv": ["bash", "-c", 'x="ภาษาไทย"; [[ $x == ภ?ษ* ]] && echo match; echo "${x#ภ?}"'],
         "same": True, "platform": "match\nษาไทย\n"},
        {"argv": ["bash", "-c", BASH_PATTERNS.format(bytes="a\\300\\200b")],
         "outputs": ("a=n a?b=n a??b=y a???b=n\n", "a=y a?b=n a??b=n a???b=n\n")},
        # A surrogate is one character to the module, three bytes to the platform.
        {"argv": ["bash", "-c", BASH_PATTERNS.format(bytes="a\\355\\240\\200b") + '; echo ${#x}'],
         "outputs": ("a=n a?b=n a??b=n a???b=y\n5\n", "a=n a?b=y a??b=n a???b=n\n3\n")},
    ],
    "cpp": [
        # std::wcout and std::wifstream convert with the facet of their
        # th_TH.UTF-8 locale (wide_streams.cpp).
        {"argv": ["{programs}/wide_streams", "write", "E20", "E32", "E29", "E32"], "same": True,
         "platform": "ภาษา\ngood\n"},
        {"argv": ["{programs}/wide_streams", "read", "{data}/thai.txt"], "same": True,
         "platform": "E20\nE32\nE29\nE32\nA\nend\n"},
        # The module writes a surrogate and reads C0 80 as U+0000; the
        # platform's facet fails on both.
        {"argv": ["{programs}/wide_streams", "write", "41", "D800", "42"],
         "outputs": ("\nfailed\n", b"A\xed\xa0\x80B\ngood\n")},
        {"argv": ["{programs}/wide_streams", "read", "{data}/overlong.txt"],
         "outputs": ("61\nend\n", "61\n0\n62\nA\nend\n")},
        {"argv": ["{programs}/wide_streams", "read", "{data}/surrogate.txt"],
         "outputs": ("61\nend\n", "61\nD800\n62\nA\nend\n")},
    ],
    # siblings.c, built plain and fortified: every sibling on valid text
    # answers as the platform, and on the forms the platform refuses as the
    # module.
    "siblings": [
        case
        for program in ("siblings", "siblings_fortified")
        for case in (
            {"argv": ["{programs}/" + program, "ภาษา😀ไทย", "E20,E32,1F600,E44"], "same": True},
            {"argv": ["{programs}/" + program, "{corpus_line}", "E01,E34,10000,10FFFF"],
             "same": True},
            {"argv": ["{programs}/" + program, b"a\xc0\x80b\xed\xa0\x80", "41,D800,42,DC00,110000"],
             "outputs": (SIBLINGS_PLATFORM, SIBLINGS_MODULE)},
        )
    ],
    # Wide stdio: wide_stdio.c, built plain and fortified, on the platform in
    # C.UTF-8; C++ wide streams in step with stdio (synced_wide_streams.cpp),
    # where the platform writes ? for what it cannot encode and stops at
    # what it cannot decode.
    "wide_stdio": [
        *({"argv": ["{programs}/" + program, "{data}"], "platform_env": {"LC_ALL": "C.UTF-8"},
           "outputs": (WIDE_STDIO_PLATFORM, WIDE_STDIO_MODULE)}
          for program in ("wide_stdio", "wide_stdio_fortified")),
        # fgetwc, wscanf, ungetwc and fgetws taking turns on standard input.
        *({"argv": ["{programs}/wide_scan", "{data}/scan.txt", *how], "same": True,
           "platform": WIDE_SCAN} for how in ([], ["pipe"])),
        {"argv": ["{programs}/synced_wide_streams", "write", "E20", "E32", "E29", "E32"],
         "same": True, "platform": "ภาษา\ngood\n"},
        {"argv": ["{programs}/synced_wide_streams", "write", "41", "D800", "42"],
         "outputs": ("A?B\ngood\n", b"A\xed\xa0\x80B\ngood\n")},
        {"argv": ["{programs}/synced_wide_streams", "error", "41", "D800", "42"],
         "outputs": ("A?B\ngood\n", b"A\xed\xa0\x80B\ngood\n")},
        # A negative wchar_t: the platform writes ?, the module refuses it.
        {"argv": ["{programs}/synced_wide_streams", "write", "41", "FFFFFFFB", "42"],
         "outputs": ("A?B\ngood\n", "A\nfailed\n")},
        {"argv": ["{programs}/synced_wide_streams", "read", "{data}/thai.txt"], "same": True,
         "platform": "E20\nE32\nE29\nE32\nA\nend\n"},
        {"argv": ["{programs}/synced_wide_streams", "read", "{data}/overlong.txt"],
         "outputs": ("61\nerror\n", "61\n0\n62\nA\nend\n")},
        {"argv": ["{programs}/synced_wide_streams", "words", "{data}/words.txt"],
         "outputs": ("4 ภาษา\n3 ไทย\n1 a\nerror\n",
                     "4 ภาษา\n3 ไทย\n".encode() + b"3 a\xed\xa0\x80b\n1 c\nend\n")},
    ],
    # The C library's own diagnostics after wide output, built plain and
    # fortified: as the platform prints them, in order with the wide text.
    "diagnostics": [
        {"argv": ["{programs}/" + program, stream, call], "same": True, "merged": True,
         "status": status,
         **({"platform": DIAGNOSTICS_PERROR} if (stream, call) == ("stderr", "perror") else {})}
        for program in ("diagnostics", "diagnostics_fortified")
        for stream in ("stderr", "stdout")
        for call, status in DIAGNOSTIC_CALLS.items()
    ],
    # THCHARMAP_WIDTHS: the served wcwidth and wcswidth (called from Python
    # through ctypes, and by wc -L) answer the module's table unless it asks
    # for terminal widths, which agree with the platform's here.
    "widths": [
        {"argv": PYTHON_WIDTHS, "outputs": ("2 3\n", "-1 -1\n")},
        {"argv": PYTHON_WIDTHS, "served_env": {"THCHARMAP_WIDTHS": "locale"},
         "outputs": ("2 3\n", "-1 -1\n")},
        {"argv": PYTHON_WIDTHS, "served_env": {"THCHARMAP_WIDTHS": "terminal"},
         "same": True, "platform": "2 3\n"},
        {"argv": ["wc", "-L", "{data}/emoji.txt"], "served_env": {"THCHARMAP_WIDTHS": "terminal"},
         "same": True, "platform": "3 {data}/emoji.txt\n"},
        {"argv": ["wc", "-L", "{corpus}/thai.txt"], "served_env": {"THCHARMAP_WIDTHS": "terminal"},
         "same": True, "platform": "210 {corpus}/thai.txt\n"},
        # Any other value is reported once and leaves the module's table.
        {"argv": PYTHON_WIDTHS, "served_env": {"THCHARMAP_WIDTHS": "Terminal"},
         "outputs": ("2 3\n", "-1 -1\n"),
         "served_stderr": "libthcharmap-preload: THCHARMAP_WIDTHS=Terminal is neither terminal "
                          "nor locale; the module's widths serve\n"},
    ],
    "python": [
        {"argv": ["{python}", "-c", "import sys; print(ascii(sys.argv[1]))", "ภาษาไทย"],
         "same": True, "platform": "'\\u0e20\\u0e32\\u0e29\\u0e32\\u0e44\\u0e17\\u0e22'\n"},
        # The argument is decoded with mbstowcs: to the module C0 80 is the
        # wide NUL that ends the string; to the platform, undecodable bytes.
        {"argv": ["{python}", "-c", "import sys; print(ascii(sys.argv[1]))", b"a\xc0\x80b"],
         "outputs": ("'a\\udcc0\\udc80b'\n", "'a'\n")},
    ],
}


def expand(arg, places):
    if isinstance(arg, bytes):
        return arg
    for key, value in places.items():
        arg = arg.replace("{" + key + "}", value)
    return arg


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(argv, preload, extra_env=None, merged=False):
    """(status, standard output, standard error); with `merged` standard
    error is read with standard output and comes back empty."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "LANG", "LANGUAGE", "THCHARMAP_WIDTHS")}
    env["LC_ALL"] = THAI
    if preload:
        env["LD_PRELOAD"] = preload
    env.update(extra_env or {})
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          timeout=120, preexec_fn=no_core_files)
    return done.returncode, done.stdout, done.stderr or b""


# The placeholders that name input files, which must be there.
INPUT_PLACES = ("{corpus}", "{fixtures}")


def missing_inputs(templates, places):
    """The input files among the expanded arguments that do not exist."""
    return [expand(t, places) for t in templates
            if isinstance(t, str) and t.startswith(INPUT_PLACES)
            and not os.path.isfile(expand(t, places))]


def run_problems(side, result, want_status=0, want_err=b""):
    """What is wrong with one run that should have left `want_status`,
    writing `want_err` (nothing unless given) on standard error."""
    status, _, err = result
    problems = []
    if status != want_status:
        problems.append(f"{side}: exit status {status}, expected {want_status}")
    if err != want_err:
        problems.append(f"{side}: standard error {err[:200]!r}")
    return problems


def check_case(case, preload, places):
    argv = [expand(a, places) for a in case["argv"]]
    shown = " ".join([*(f"{k}={v}" for k, v in case.get("served_env", {}).items()),
                      *(a if isinstance(a, str) else repr(a) for a in argv)])
    missing = missing_inputs(case["argv"], places)
    if missing:
        print(f"FAILED: {shown}")
        for path in missing:
            print(f"    missing input file: {path}")
        return False
    merged = case.get("merged", False)
    platform = run(argv, None, case.get("platform_env"), merged)
    served = run(argv, preload, case.get("served_env"), merged)
    want_status = case.get("status", 0)
    problems = run_problems("platform", platform, want_status) + run_problems(
        "with the module", served, want_status, case.get("served_stderr", "").encode())
    if case.get("same"):
        if not platform[1]:
            problems.append("platform printed nothing")
        if served[1] != platform[1]:
            problems.append("outputs differ on valid text")
        if "platform" in case and platform[1] != expand(case["platform"], places).encode():
            problems.append(f"platform printed {platform[1][:200]!r}")
    else:
        want_platform, want_served = (o if isinstance(o, bytes) else expand(o, places).encode()
                                      for o in case["outputs"])
        if platform[1] != want_platform:
            problems.append(f"platform printed {platform[1]!r}, expected {want_platform!r}")
        if served[1] != want_served:
            problems.append(f"with the module printed {served[1]!r}, expected {want_served!r}")
    status = "ok" if not problems else "FAILED"
    print(f"{status}: {shown}")
    for problem in problems:
        print(f"    {problem}")
    return not problems


def check_fallback(preload, places):
    """A module that cannot be loaded: one message naming the file and the
    reason, and every call passed to the platform."""
    missing = os.path.join(places["data"], "no-such-module.so.2")
    argv = [places["python"], "-c",
            "import locale\n"
            "for _ in range(3): locale.setlocale(locale.LC_ALL, 'th_TH.UTF-8')\n"]
    ok = True
    status, _, err = run(argv, preload, {"THCHARMAP_MODULE": missing})
    text = err.decode(errors="replace")
    if status != 0 or text.count("libthcharmap-preload:") != 1 or missing not in text \
            or "No such file or directory" not in text:
        print(f"FAILED: missing module: status {status}, standard error {text!r}")
        ok = False
    overlong = os.path.join(places["data"], "overlong.txt")
    status, out, err = run(["wc", "-m", overlong], preload, {"THCHARMAP_MODULE": missing})
    if out != f"3 {overlong}\n".encode():
        print(f"FAILED: with the module missing wc -m printed {out!r}, not the platform's")
        ok = False
    # Another locale: the platform answers although the module is there.
    status, out, err = run(["wc", "-m", overlong], preload, {"LC_ALL": "C.UTF-8"})
    if out != f"3 {overlong}\n".encode() or err:
        print(f"FAILED: in C.UTF-8 wc -m printed {out!r} {err!r}, not the platform's")
        ok = False
    print(f"{'ok' if ok else 'FAILED'}: fall-back to the platform")
    return ok


def check_tool_run(tool, preload, places):
    """thcharmap run PROGRAM: the platform's count on valid text, the module's
    on the overlong form, LD_PRELOAD kept and appended to, the program's
    options left to it, and the statuses of a program that cannot start."""
    def tool_run(args, extra_env=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("THCHARMAP_") and k not in ("LD_PRELOAD", "LC_ALL")}
        env.update(extra_env or {})
        done = subprocess.run([tool, *args], env=env, capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    thai = os.path.join(places["corpus"], "thai.txt")
    overlong = os.path.join(places["data"], "overlong.txt")
    if missing_inputs(["{corpus}/thai.txt"], places):
        print(f"FAILED: thcharmap run: missing input file: {thai}")
        return False
    platform_thai = run(["wc", "-m", thai], None)[1]
    show = 'echo "$LD_PRELOAD|$LC_ALL"'
    checks = [
        (["run", "wc", "-m", thai], None, (0, platform_thai, b"")),
        (["run", "wc", "-m", overlong], None, (0, f"4 {overlong}\n".encode(), b"")),
        (["run", "sh", "-c", show], None, (0, f"{preload}|{THAI}\n".encode(), b"")),
        (["run", "sh", "-c", show], {"LD_PRELOAD": "libc.so.6"},
         (0, f"libc.so.6:{preload}|{THAI}\n".encode(), b"")),
        (["run", "printf", "%s\n", "--max"], None, (0, b"--max\n", b"")),
        (["run", "no-such-program-here"], None,
         (127, b"", b"thcharmap: run: cannot run no-such-program-here: No such file or directory\n")),
        (["run", places["data"]], None,
         (126, b"", f"thcharmap: run: cannot run {places['data']}: Permission denied\n".encode())),
        (["run"], None, (2, b"", b"thcharmap: run: PROGRAM is missing\n"
                                 b"Try 'thcharmap help run' for more information.\n")),
    ]
    ok = True
    for args, extra_env, want in checks:
        got = tool_run(args, extra_env)
        if got != want:
            print(f"FAILED: thcharmap {' '.join(args)} gave {got!r}, expected {want!r}")
            ok = False
    print(f"{'ok' if ok else 'FAILED'}: thcharmap run")
    return ok


def first_line(path):
    """The first line of a text that is longer than 40 characters."""
    with open(path, encoding="utf-8") as f:
        return next(line.rstrip("\n") for line in f if len(line) > 40)


# The fortified entries each fortified program calls, which the preload
# library serves too.
FORTIFIED_ENTRIES = {
    "siblings": ("siblings_fortified", ("__mbsnrtowcs_chk", "__wcsnrtombs_chk")),
    "wide_stdio": ("wide_stdio_fortified", ("__fgetws_chk", "__fwprintf_chk")),
}


def check_fortified(places, group):
    """The group's fortified build calls the fortified entries."""
    name, entries = FORTIFIED_ENTRIES[group]
    program = os.path.join(places["programs"], name)
    symbols = subprocess.run(["nm", "-D", program], capture_output=True, text=True).stdout
    missing = [name for name in entries if f" U {name}@" not in symbols]
    print(f"{'FAILED' if missing else 'ok'}: {program} calls the fortified entries")
    for name in missing:
        print(f"    it does not call {name}")
    return not missing


def have_thai_locale():
    """th_TH.UTF-8 as the programs find it: through LOCPATH, which CTest
    points at the locales the build makes, or else the machine's own."""
    previous = locale.setlocale(locale.LC_CTYPE)
    try:
        locale.setlocale(locale.LC_CTYPE, THAI)
    except locale.Error:
        return False
    finally:
        # The interpreter's own (C.UTF-8 where it started in C) again: the
        # codec of its text streams and pipes follows it.
        locale.setlocale(locale.LC_CTYPE, previous)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preload", required=True, help="the preload library")
    parser.add_argument("--corpus", required=True, help="the corpus directory")
    parser.add_argument("--fixtures", required=True, help="tests/fixtures")
    parser.add_argument("--tool", help="the thcharmap tool, for the group tool_run")
    parser.add_argument("--programs", help="the test programs built in this tree, for the "
                                           "groups cpp and siblings")
    parser.add_argument("--fortified-entries", action="store_true",
                        help="the fortified builds call the fortified entries (their compiler "
                             "fortifies the wide string converters, fgetws and fwprintf)")
    parser.add_argument("--group", required=True,
                        choices=sorted(CASES) + ["fallback", "tool_run"])
    args = parser.parse_args()

    if not have_thai_locale():
        print(MISSING_LOCALE)
        return 1

    with tempfile.TemporaryDirectory() as data:
        for name, content in FIXTURES.items():
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)
        places = {"corpus": os.path.abspath(args.corpus), "fixtures": os.path.abspath(args.fixtures),
                  "data": data, "python": sys.executable,
                  "programs": os.path.abspath(args.programs or "."),
                  "corpus_line": first_line(os.path.join(args.corpus, "thai.txt"))}
        preload = os.path.abspath(args.preload)
        if args.group == "fallback":
            ok = check_fallback(preload, places)
        elif args.group == "tool_run":
            ok = check_tool_run(os.path.abspath(args.tool), preload, places)
        else:
            ok = all([check_case(case, preload, places) for case in CASES[args.group]])
            if args.group in FORTIFIED_ENTRIES and args.fortified_entries:
                ok = check_fortified(places, args.group) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
