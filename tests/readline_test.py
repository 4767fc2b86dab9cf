#!/usr/bin/env python3
"""bash's readline editing Thai and emoji in a tmux pane, in th_TH.UTF-8 under
the preload library with THCHARMAP_WIDTHS=terminal.

Each case types a line, edits it, and checks readline's edit buffer and
cursor (a key bound with `bind -x` writes READLINE_LINE and READLINE_POINT)
and the screen tmux draws (capture-pane, the cursor's column), which follow
the terminal's widths only when readline's wcwidth gives the same. With the
module's table an emoji has no width and readline takes it for part of the
character before it: Backspace after ว😀 removes both.

The tmux server is this run's own: its socket and configuration lie in the
run's temporary directory, and it is started once, before the first case, and
kept to the end (exit-empty off): a server that exits when a case kills its
last session can take the next case's new-session down with it ("server
exited unexpectedly"). At the end it is killed, and waited for; by its
process id if it outlives kill-server. Each wait polls for what it needs, up
to a limit of its own and one for the whole run, well within CTest's.

Fails when th_TH.UTF-8 is not found: CTest points LOCPATH at the copy the
build compiles.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from real_programs import MISSING_LOCALE, THAI, have_thai_locale

PROMPT = "$ "
TMUX_TIMEOUT = 30  # seconds for one tmux command
SETTLE_TIMEOUT = 30  # seconds for the pane (or the dump) to show what is expected
RUN_TIMEOUT = 150  # seconds for every wait of the run together (CTest's TIMEOUT is 300)
STOP_TIMEOUT = 10  # seconds for the server to go after kill-server

# A case: the keys sent (a string is typed as it is, a tuple names tmux
# keys), the edit buffer and cursor (in characters) readline is left with,
# and the cursor's column on the screen after the prompt.
CASES = [
    ("Backspace after ว😀 removes the emoji",
     ["เที่ยว😀", ("BSpace",)], "เที่ยว", 6, 4),
    ("a second Backspace removes ว, not ย",
     ["เที่ยว😀", ("BSpace", "BSpace")], "เที่ย", 5, 3),
    ("Left over Thai stops before the emoji; typing goes in there",
     ["เที่ยว😀ไหม", ("Left",) * 4, "!"], "เที่ยว!😀ไหม", 7, 5),
    ("Left over the emoji, then over a consonant with its marks",
     ["กี่😀", ("Left", "Left"), "x"], "xกี่😀", 1, 1),
    ("Right over emoji from the start",
     ["😀😀ก", ("Home", "Right"), "x"], "😀x😀ก", 2, 3),
    ("Backspace inside the line closes up the emoji after it",
     ["ยว😀😀", ("Left", "Left", "BSpace")], "ย😀😀", 1, 1),
]


# Where the locales are, passed on to tmux and to bash past their cleared
# environments: CTest's LOCPATH, the build's own th_TH.UTF-8 and C.UTF-8.
LOCPATH = {"LOCPATH": os.environ["LOCPATH"]} if "LOCPATH" in os.environ else {}


class Tmux:
    """A tmux server of this test's own, on a socket and a configuration in
    `directory`, from start_server() to stop()."""

    def __init__(self, directory):
        self.socket = os.path.join(directory, "tmux.socket")
        self.config = os.path.join(directory, "tmux.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("set -s exit-empty off\n")
        # Nothing of the caller's tmux (TMUX, TMUX_TMPDIR): the server is
        # this run's alone.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
                    "TERM": "xterm", "HOME": directory, "TMUX_TMPDIR": directory, **LOCPATH}
        self.pid = None

    def __call__(self, *args):
        done = subprocess.run(["tmux", "-S", self.socket, "-f", self.config, *args],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=TMUX_TIMEOUT)
        if done.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def start_server(self):
        self("start-server")
        self.pid = int(self("display-message", "-p", "#{pid}"))

    def start(self, session, command):
        self("new-session", "-d", "-x", "60", "-y", "6", "-s", session, command)

    def _server_alive(self):
        """Whether the process self.pid is still this run's server: its
        command line names this run's socket."""
        try:
            with open(f"/proc/{self.pid}/cmdline", "rb") as f:
                return self.socket.encode() in f.read()
        except (FileNotFoundError, ProcessLookupError):
            return False

    def stop(self):
        try:
            self("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass  # the server may go before it answers; it is waited for below
        if self.pid is None:
            return
        deadline = time.monotonic() + STOP_TIMEOUT
        while self._server_alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self._server_alive():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def screen(self, session):
        """The pane's first line and the cursor's column."""
        lines = self("capture-pane", "-p", "-t", session).split("\n")
        x, y = self("display-message", "-p", "-t", session, "#{cursor_x} #{cursor_y}").split()
        return lines[0], int(x) if y == "0" else None


RUN_DEADLINE = time.monotonic() + RUN_TIMEOUT


def settle(read, wanted):
    """Reads until `wanted` comes or the time is up (this wait's or the
    run's); the last reading."""
    deadline = min(time.monotonic() + SETTLE_TIMEOUT, RUN_DEADLINE)
    got = read()
    while got != wanted and time.monotonic() < deadline:
        time.sleep(0.05)
        got = read()
    return got


def read_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check_case(tmux, number, case, bash, preload, directory):
    name, keys, line, point, column = case
    session = f"case{number}"
    dump = os.path.join(directory, f"{session}.dump")
    env = {"PATH": "/usr/bin:/bin", "HOME": directory, "TERM": "screen", "INPUTRC": "/dev/null",
           "HISTFILE": "/dev/null", "LC_ALL": THAI, "LD_PRELOAD": preload,
           "THCHARMAP_WIDTHS": "terminal", "DUMP": dump, **LOCPATH}
    rc = os.path.join(directory, "bashrc")
    command = " ".join(["env", "-i", *(f"{k}='{v}'" for k, v in env.items()),
                        bash, "--noprofile", "--rcfile", rc, "-i"])
    tmux.start(session, command)
    problems = []
    want_prompt = (PROMPT.rstrip(), len(PROMPT))  # capture-pane drops trailing blanks
    got_prompt = settle(lambda: tmux.screen(session), want_prompt)
    if got_prompt != want_prompt:
        problems.append(f"no prompt: the pane shows {got_prompt!r}")
    else:
        for step in keys:
            if isinstance(step, tuple):
                tmux("send-keys", "-t", session, *step)
            else:
                tmux("send-keys", "-t", session, "-l", step)
        want_screen = (PROMPT + line, len(PROMPT) + column)
        got_screen = settle(lambda: tmux.screen(session), want_screen)
        if got_screen != want_screen:
            problems.append(f"screen {got_screen!r}, expected {want_screen!r}")
        tmux("send-keys", "-t", session, "C-t")
        want_dump = f"{line}|{point}\n"
        got_dump = settle(lambda: read_file(dump), want_dump)
        if got_dump != want_dump:
            problems.append(f"readline holds {got_dump!r}, expected {want_dump!r}")
    tmux("kill-session", "-t", session)
    if problems and time.monotonic() >= RUN_DEADLINE:
        problems.append(f"(the run's {RUN_TIMEOUT} s of waiting were spent)")
    print(f"{'ok' if not problems else 'FAILED'}: {name}")
    for problem in problems:
        print(f"    {problem}")
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preload", required=True, help="the preload library")
    args = parser.parse_args()
    if not have_thai_locale():
        print(MISSING_LOCALE)
        return 1
    missing = [program for program in ("tmux", "bash") if shutil.which(program) is None]
    if missing:
        print(f"missing: {' '.join(missing)}; tools/setup.sh installs them")
        return 1
    preload = os.path.abspath(args.preload)
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "bashrc"), "w", encoding="utf-8") as f:
            f.write(f"PS1='{PROMPT}'\n"
                    """bind -x '"\\C-t": printf "%s|%s\\n" "$READLINE_LINE" "$READLINE_POINT" >"$DUMP"'\n""")
        tmux = Tmux(directory)
        try:
            tmux.start_server()
            ok = all([check_case(tmux, number, case, shutil.which("bash"), preload, directory)
                      for number, case in enumerate(CASES)])
        finally:
            tmux.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
