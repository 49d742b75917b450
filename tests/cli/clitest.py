"""Shared helpers of the end-to-end tests: run the built arcut in a scratch
folder, read back what it printed, and check subfiles with real archivers."""

import hashlib
import os
import random
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

ARCUT = os.environ.get("ARCUT", "arcut")
FIXTURES = os.environ.get(
    "ARCUT_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))

# The host calls this build makes as their fallbacks (ARCUT_HAVE_... at 0),
# from the build: COPY_FILE_RANGE, PREADV2, SIGRTMIN...
FALLBACKS = set(os.environ.get("ARCUT_FALLBACKS", "").split())


def fallback(name):
    """Whether the build falls back where the host call `name` is missing."""
    return name in FALLBACKS


CLOCK_REALTIME_COARSE = 5  # Linux's clock id; the kernel stamps file times from it


def wait_for_a_later_file_time(path):
    """Waits until a change of path would carry a time that the build tells
    from its present status time: a change in the same tick of the kernel's
    clock would carry the same time, and one in the same second the same
    time to a build that reads whole seconds."""
    whole_seconds = fallback("ST_MTIM") and fallback("ST_MTIMESPEC")
    tick = 10**9 if whole_seconds else 1
    while time.clock_gettime_ns(CLOCK_REALTIME_COARSE) // tick <= os.stat(path).st_ctime_ns // tick:
        time.sleep(0.001)


# The remedies of the man page, which the line before a refusal names, for
# archives that their archivers read but that arcut cannot cut as they are.
REMEDY = {
    "stream": "zip -F in.zip --out fixed.zip",
    "zip64": "mkdir t && cd t && unzip ../old.zip && zip -r ../new.zip .",
    "lzh": "mkdir t && cd t && lhasa x ../old.lzh && jlha a1 ../new.lzh *",
    "arj": "mkdir t && cd t && arj x -y ../old.arj && arj a -r ../new.arj",
}


def cause(what, level=None):
    """The line told before the report on such an archive."""
    kind = {
        "stream": "this ZIP was written as a stream (data descriptors)",
        "zip64": "this ZIP was written with Zip64 records",
        "lzh": f"this LZH has headers of level {level}, and arcut reads level 1",
        "arj": "this ARJ has extended headers",
    }[what]
    return f"arcut: {kind}; {REMEDY[what]} makes one arcut can cut\n"


def _nothing(signum, frame):
    pass


def start_children_at_default_signals():
    """A shell without job control starts its background jobs with SIGINT and
    SIGQUIT ignored (nohup: SIGHUP), and an ignored signal stays ignored
    across exec: the program keeps it so, and a test of it would fail. Such
    a signal is caught here by a handler that does nothing, so that this
    process goes on as it would have, while every process it starts gets the
    default at exec, as from a user's shell. A test that wants a signal
    ignored sets it so in the child (Session's ignored=, a preexec_fn)."""
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM, signal.SIGTSTP):
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, _nothing)


start_children_at_default_signals()


def workers():
    """Processes for a test's pool: the processors CTest gave the test (its
    PROCESSORS, handed over as ARCUT_TEST_JOBS), never more than the cores
    this process may run on (taskset, a container's CPU set)."""
    cores = len(os.sched_getaffinity(0))
    given = int(os.environ.get("ARCUT_TEST_JOBS") or cores)
    return max(1, min(given, cores))


ABNORMAL = "Abnormal program termination\r\n"

# The real archivers, each told to store its members as they are, and the
# test of each.
STORE = {"lzh": ["jlha", "a1z"], "arj": ["arj", "a", "-y", "-m0"], "zip": ["zip", "-q", "-0"]}
ARCHIVE_TEST = {"lzh": ["lhasa", "t"], "arj": ["arj", "t"], "zip": ["unzip", "-tq"]}


def report(expr, msg, error):
    """The fatal report of a failed check, as the standard error shows it."""
    return f"\nError ->  {expr}\n{msg}error: {error}\n{ABNORMAL}"


def fixture(kind, name):
    """Path of a committed fixture, e.g. fixture("lzh", "varied.lzh")."""
    return os.path.join(FIXTURES, kind, name)


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.raw = proc.stdout
        self.out = proc.stdout.decode("latin-1")
        self.err = proc.stderr.decode("latin-1")

    @property
    def screen(self):
        """Standard output with each progress name and its backspaces removed,
        as the line reads once the byte count has overwritten it."""
        return strip_progress(self.out)


def strip_progress(text):
    """The text as a terminal shows it: a progress name is followed by one
    backspace per character, and what is written after the backspaces
    replaces the rest of the line (the program clears it on a terminal)."""
    text = re.sub(r"\x1b\[(\?25[lh]|K)", "", text)
    lines, line, cursor, backed = [], [], 0, False
    for ch in text:
        if ch == "\b":
            cursor, backed = max(0, cursor - 1), True
        elif ch == "\n":
            lines.append("".join(line))
            line, cursor, backed = [], 0, False
        else:
            if backed:
                del line[cursor:]
                backed = False
            if cursor < len(line):
                line[cursor] = ch
            else:
                line.append(ch)
            cursor += 1
    if line:
        lines.append("".join(line))
    return "\n".join(lines) + ("\n" if text.endswith("\n") else "")


def run(args, cwd, stdin=subprocess.DEVNULL, env=None, timeout=120, preexec_fn=None):
    proc = subprocess.run([ARCUT] + [str(a) for a in args], cwd=cwd, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=timeout, preexec_fn=preexec_fn)
    return Result(proc)


def read_until(proc, text, timeout=60):
    """What proc wrote to its piped standard output up to and with text."""
    seen, deadline = b"", time.monotonic() + timeout
    while text not in seen:
        ready, _, _ = select.select([proc.stdout], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            raise AssertionError(f"{text!r} not seen after {timeout}s: {seen!r}")
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"output ended before {text!r}: {seen!r}")
        seen += chunk
    return seen


def stored_archive(kind, folder, members, seed):
    """SRC.LZH, SRC.ARJ or SRC.ZIP made in folder by the real archiver from
    members ({name: size}) of random bytes, which are then removed; its name."""
    rng = random.Random(seed)
    for name, size in members.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(rng.randbytes(size))
    source = "SRC." + kind.upper()
    tool(STORE[kind] + [source] + sorted(members), cwd=folder)
    for name in members:
        os.remove(os.path.join(folder, name))
    return source


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def blocks_past_end(path):
    """Bytes of the blocks a file keeps allocated beyond the block of its last
    byte: a reservation made before the writing that was longer than what was
    written."""
    st = os.stat(path)
    return max(0, st.st_blocks * 512 - -(-st.st_size // st.st_blksize) * st.st_blksize)


def tool(args, cwd, check=True, timeout=120):
    """Runs an archiver; returns (exit code, combined output)."""
    proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=timeout)
    out = proc.stdout.decode("latin-1")
    if check and proc.returncode != 0:
        raise AssertionError(f"{args} exited {proc.returncode}:\n{out}")
    return proc.returncode, out


def tree_digests(root):
    """{relative path: sha256} of every regular file below root."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = digest(path)
    return found


def tree_contents(root):
    """{relative path: bytes} of every regular file below root."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def first_fit(sizes, reserve, max_size):
    """The plan worked out independently: subfile groups of member indices,
    members taken largest first (equal sizes in source order), each into the
    lowest subfile with room, every subfile starting at its framing reserve."""
    order = sorted(range(len(sizes)), key=lambda i: -sizes[i])
    totals, groups = [], []
    for i in order:
        for n, total in enumerate(totals):
            if total + sizes[i] <= max_size:
                totals[n] += sizes[i]
                groups[n].append(i)
                break
        else:
            totals.append(reserve + sizes[i])
            groups.append([i])
    return groups


def byte_counts(screen):
    """{subfile path: printed byte count} from the writing lines."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"\.\.\.writing file (.*?) - +(\d+) bytes", screen)}


class WorkDirTest(unittest.TestCase):
    """Each test gets a fresh folder, removed afterwards."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="arcut-cli-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def copy_fixture(self, kind, name, as_name=None):
        dest = os.path.join(self.work, as_name or name)
        shutil.copyfile(fixture(kind, name), dest)
        return dest

    def write_bytes(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def arcut(self, *args, **kw):
        return run(args, cwd=kw.pop("cwd", self.work), **kw)

    def assertSourceUnchanged(self, path, before):
        self.assertEqual(digest(path), before, f"{path} changed")
