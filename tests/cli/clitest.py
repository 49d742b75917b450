"""Shared helpers of the end-to-end tests: run the built arcut in a scratch
folder, read back what it printed, and check subfiles with real archivers."""

import fcntl
import hashlib
import os
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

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


def _absolute(variable, default=""):
    """A path handed in the environment, made absolute once here: the tests
    start the program in folders of their own, where a path relative to
    where the suite started names nothing. Written back, so that what they
    start (a job shell, a pool's workers) sees the same path. A bare name
    stays one, for a search of PATH."""
    value = os.environ.get(variable, default)
    if value and os.sep in value:
        value = os.path.abspath(value)
        os.environ[variable] = value
    return value


ARCUT = _absolute("ARCUT", "arcut")
FIXTURES = _absolute("ARCUT_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))
# The libraries preloaded into the program (tests/support/*.c).
HOLD_LIBRARY = _absolute("ARCUT_HOLD_LIBRARY")
FAIL_READ = _absolute("ARCUT_FAIL_READ")
SAME_INODE = _absolute("ARCUT_SAME_INODE")
PART_CACHED = _absolute("ARCUT_PART_CACHED")
FROZEN_SOURCE = _absolute("ARCUT_FROZEN_SOURCE")


def remedy(what, source, new="fixed"):
    """The remedy that the line before a refusal names for an archive that its
    archiver reads but that arcut cannot cut as it is (new "fixed"), or that
    the line on a self-extracting one names ("plain"): source is the path as
    typed, with no character that the shell would need quoted, and no
    *-fixed, *-plain or *-files name beside it yet."""
    folder, base = os.path.split(source)
    folder = folder + "/" if folder else ""
    stem, ext = os.path.splitext(base)
    fixed, files = f"{folder}{stem}-{new}{ext}", f"{folder}{stem}-files"
    if not files.startswith(("/", "./", "../")):
        files = "./" + files  # cd NAME looks NAME up in CDPATH
    script = {
        "lzh": 'lhasa x "../../$2" && find . -mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + '
               '&& mv ../new.lzh "../../$3"',
        "arj": 'arj x -y "../$2" && arj a -r "../$3"',
    }
    into = 'mkdir "$1" "$1/files" && cd "$1/files"' if what == "lzh" else 'mkdir "$1" && cd "$1"'
    return f"sh -c '{into} && {script[what]}' sh {files} {base} {stem}-{new}{ext}"


def cause(what, source, level=None):
    """The line told before the report on such an archive."""
    kind = {
        "lzh": f"this LZH has headers of level {level}, and arcut reads level 1",
        "arj": "this ARJ has extended headers",
    }[what]
    return f"arcut: {kind}; {remedy(what, source)} makes one arcut can cut\n"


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


def question(name):
    """The overwrite question for the subfile name, as the screen shows it."""
    return f"\nFile {name} exists, overwrite(Y/N/G)?".encode()


def incomplete(path):
    """The line before a report that leaves the subfile at path cut short."""
    return f'\narcut: "{path}" is incomplete; remove it\n'


def leases_held(folder):
    """Whether a file in folder takes a read lease, as the program takes one
    on its source: where it does, a writer's open is told before the report
    (opened_during_cut). Not on file systems that refuse leases, nor for
    another's file without CAP_LEASE, nor where the build takes none
    (ARCUT_LEASES=0)."""
    if os.environ.get("ARCUT_LEASES", "1") == "0":
        return False
    handle, probe = tempfile.mkstemp(dir=folder)
    os.close(handle)  # open for writing, it could hold no lease
    fd = os.open(probe, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)
        os.remove(probe)


def opened_during_cut(name):
    """The line that says the source named name was opened for writing while
    its lease was held."""
    return f'arcut: "{name}" was opened for writing by another process during the cut\n'


def open_for_writing(name):
    """The line that says no lease could be taken on the source named name,
    because it is open for writing elsewhere."""
    return (f'arcut: "{name}" is open for writing by another process; a change it makes'
            " while arcut copies may go unseen\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def preload(library, **settings):
    """The environment that preloads library into the program, with the
    library's settings."""
    env = dict(os.environ, LD_PRELOAD=library)
    env.update({k: str(v) for k, v in settings.items()})
    # The library comes ahead of a sanitizers' runtime.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def file_size_limit(max_bytes):
    """preexec_fn: no file may grow past max_bytes, as under ulimit -f. SIGXFSZ
    stays at the default that a shell gives: the program ignores it itself,
    so that the write fails with EFBIG."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (max_bytes, max_bytes))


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


def answered_yes(args, cwd, questions, change):
    """arcut ARGS with its standard streams piped, in a session of its own,
    answering y to each of the questions (texts its output shows) in turn;
    change() runs while the last waits. (exit code, the output up to the
    last question, standard error), in bytes."""
    proc = subprocess.Popen([ARCUT] + [str(a) for a in args], cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        for n, text in enumerate(questions):
            shown = read_until(proc, text)
            if n == len(questions) - 1:
                change()
            proc.stdin.write(b"y")
            proc.stdin.flush()
        _, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, shown, err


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


def small_source(kind, folder):
    """A small source of each kind made in folder (the LZH a fixture, the
    others stored by their archivers from text members, the ZIP with a
    comment), its name, and a limit that cuts it in three or more."""
    if kind == "lzh":
        shutil.copyfile(fixture("lzh", "small.lzh"), os.path.join(folder, "SRC.LZH"))
        return "SRC.LZH", 300
    rng = random.Random(kind)
    names = []
    for i, size in enumerate([180, 150, 120, 90]):
        name = f"m{i}.txt"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(rng.choice(b"abcdefgh \n") for _ in range(size)))
        names.append(name)
    if kind == "arj":
        tool(["arj", "a", "-y", "-m0", "SRC.ARJ"] + names, cwd=folder)
        limit = 400
    else:
        tool(["zip", "-q", "-0", "SRC.ZIP"] + names, cwd=folder)
        subprocess.run(["zip", "-q", "-z", "SRC.ZIP"], cwd=folder, check=True,
                       input=b"An archive comment.\n", stdout=subprocess.DEVNULL)
        limit = 500
    for name in names:
        os.remove(os.path.join(folder, name))
    return "SRC." + kind.upper(), limit


def files_beside(folder, source):
    """{name: bytes} of every file in folder but the source: the subfiles."""
    return {n: read(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n != source}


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


def u16(b, p):
    return struct.unpack_from("<H", b, p)[0]


def u32(b, p):
    return struct.unpack_from("<I", b, p)[0]


# The archives' own layout, walked independently of the program: each
# record as (start, header length, data length) in a well-formed archive.

def lzh_members(b):
    """The members of an LZH of any header level, up to its end byte. A
    level-1 header's extended headers are counted in the packed size; here
    they are the header's and the data is what follows them."""
    found, p = [], 0
    while p < len(b) and b[p] != 0:
        level, packed = b[p + 20], u32(b, p + 7)
        if level == 3:
            length = u32(b, p + 24)
        elif level == 2:
            length = u16(b, p)
        else:
            length = b[p] + 2
            if level == 1:
                q = p + length - 2
                ext = u16(b, q)
                while ext:
                    q += ext
                    length += ext
                    ext = u16(b, q)
                packed -= length - (b[p] + 2)
        found.append((p, length, packed))
        p += length + packed
    return found


def lzh_headers(b):
    """(start, length) of every header, and of the end byte."""
    members = lzh_members(b)
    end = members[-1][0] + members[-1][1] + members[-1][2] if members else 0
    return [(p, length) for p, length, _ in members] + [(end, 1)]


def arj_header_at(b, p):
    """Length of the header at p: id, size, the basic header, its CRC and the
    chain of extended headers (each with its CRC) up to a size of 0; 4 for
    the end marker; None when no valid header starts there."""
    if b[p:p + 2] != b"\x60\xea":
        return None
    size = u16(b, p + 2)
    if size == 0:
        return 4
    if size > 2600 or u32(b, p + 4 + size) != zlib.crc32(b[p + 4:p + 4 + size]):
        return None
    q = p + 8 + size
    while u16(b, q):
        q += 2 + u16(b, q) + 4
    return q + 2 - p


def arj_members(b):
    """The main header (after a self-extracting stub, if any), each member
    and the end marker."""
    p = 0
    while arj_header_at(b, p) is None:
        p = b.index(b"\x60\xea", p + 1)
    found = []
    while True:
        length = arj_header_at(b, p)
        assert length is not None, f"no ARJ header at {p}"
        packed = u32(b, p + 16) if found and length != 4 else 0
        found.append((p, length, packed))
        if length == 4:
            return found
        p += length + packed


def arj_headers(b):
    return [(p, length) for p, length, _ in arj_members(b)]


def zip_headers(b):
    """(start, length) of the end records and of every member's local and
    central header."""
    eocd = b.rindex(b"PK\x05\x06")
    spans = [(eocd, 22)]
    if b[eocd - 20:eocd - 16] == b"PK\x06\x07":
        spans += [(eocd - 20, 20), (u32(b, eocd - 12), 56)]
    count, cd = u16(b, eocd + 10), u32(b, eocd + 16)
    if cd == 0xFFFFFFFF:
        cd = struct.unpack_from("<Q", b, u32(b, eocd - 12) + 48)[0]
    for _ in range(count):
        n, m, k = u16(b, cd + 28), u16(b, cd + 30), u16(b, cd + 32)
        local = u32(b, cd + 42)
        if local != 0xFFFFFFFF:
            spans.append((local, 30 + u16(b, local + 26) + u16(b, local + 28)))
        spans.append((cd, 46 + n + m + k))
        cd += 46 + n + m + k
    return spans


HEADER_MAPS = {"lzh": lzh_headers, "arj": arj_headers, "zip": zip_headers}


def byte_counts(screen):
    """{subfile path: printed byte count} from the writing lines."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"\.\.\.writing file (.*?) - +(\d+) bytes", screen)}


def processes_in_session(sid):
    """The live processes of session sid."""
    return [pid for pid, stat in _process_stats() if stat[3] == str(sid) and stat[0] != "Z"]


def arcut_processes(folder):
    """The live processes of the program whose working folder is folder or
    one below it."""
    program = os.path.realpath(shutil.which(ARCUT) or ARCUT)
    found = []
    for pid, stat in _process_stats():
        try:
            exe = os.path.realpath(f"/proc/{pid}/exe")
            cwd = os.path.realpath(f"/proc/{pid}/cwd")
        except OSError:  # another user's, or gone meanwhile
            continue
        if stat[0] != "Z" and exe == program and (cwd + "/").startswith(folder + "/"):
            found.append(pid)
    return found


def outliving(find, wait=10):
    """The processes find() gives that are still there after up to wait
    seconds for them to end, each then killed."""
    deadline = time.monotonic() + wait
    found = find()
    while found and time.monotonic() < deadline:
        time.sleep(0.05)
        found = find()
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return found


def _process_stats():
    """(pid, [state, ppid, pgrp, session, ...]) of every process in /proc."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:  # gone meanwhile
                continue
            yield int(entry), stat[stat.rindex(")") + 2:].split()


class WorkDirTest(unittest.TestCase):
    """Each test gets a fresh folder, removed afterwards."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="arcut-cli-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.addCleanup(self.assertNothingLeftRunning)

    def assertNothingLeftRunning(self):
        """A run the test started and did not end would spin on after it
        (a fault that loops): none may outlive the test."""
        left = outliving(lambda: arcut_processes(os.path.realpath(self.work)))
        self.assertEqual(left, [], f"arcut processes left running in {self.work}")

    def path(self, name):
        return os.path.join(self.work, name)

    def read(self, name):
        """The bytes of the file name in the work folder."""
        return read(self.path(name))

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
