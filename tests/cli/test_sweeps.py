"""Sweeps of many runs, each checked the same way: every committed fixture
cut short at many offsets, changed one byte at a time in its header fields,
and cut whole at many sizes. Whatever the damage, the program ends by itself
with 0, 1 or 3, leaves the source alone, and a run that ends with 0 writes
subfiles made of the source's bytes, none keeping a block reserved past its
end, which pass their archiver's test whenever the source does.

Each sweep of each format is a test of its own (CTest runs them side by
side, e.g. `test_sweeps.py Truncation.test_lzh`); the runs of one go to a
pool of clitest.workers() processes. ARCUT_SWEEP_DENSITY (default 1) scales
how many variants are tried."""

import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import u16, u32  # noqa: E402

DENSITY = float(os.environ.get("ARCUT_SWEEP_DENSITY", "1"))
EVERY = int(2048 * DENSITY)    # every truncation offset below this
SAMPLES = int(128 * DENSITY)   # and this many beyond it
HEADERS = max(1, int(2 * DENSITY))  # members whose headers are changed, besides the last
SIZES = 256  # limits at which each intact fixture is cut
HANG = 60  # seconds; only a hang takes this long
EXT = {"lzh": ".LZH", "arj": ".ARJ", "zip": ".ZIP"}
REGRESSIONS = os.path.join(clitest.FIXTURES, "..", "fuzz_regressions")


def chosen_headers(kind, b):
    spans = clitest.HEADER_MAPS[kind](b)
    if kind == "zip":
        # the end records, then local and central headers of some members
        end_records = (b"PK\x05\x06", b"PK\x06\x07", b"PK\x06\x06")
        ends = [s for s in spans if b[s[0]:s[0] + 4] in end_records]
        members = [s for s in spans if s not in ends]
        return ends + members[:2 * HEADERS] + members[-2:]
    return spans[:HEADERS + 1] + spans[-2:]  # ARJ: the main header counts


# ---------------------------------------------------------------- the checks

def archive_members(kind, path, cwd):
    """Member names when the archiver's test passes, None when it fails."""
    def run(args):
        proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=HANG)
        return proc.returncode, proc.stdout.decode("latin-1")
    if kind == "lzh":
        # lhasa t exits 0 on much damage: every member must say "Tested".
        code, out = run(["lhasa", "t", path])
        lines = [seg.rsplit("\r", 1)[-1] for seg in out.split("\n") if seg.strip()]
        if code != 0 or not lines or not all(line.rstrip().endswith("- Tested") for line in lines):
            return None
        return sorted(line.split("\t")[0] for line in lines)
    if kind == "arj":
        code, out = run(["arj", "t", path])
        if code != 0:
            return None
        return sorted(line.split()[1] for line in out.splitlines() if line.startswith("Testing "))
    code, _ = run(["unzip", "-tq", path])
    if code != 0:
        return None
    code, out = run(["unzip", "-Z1", path])
    return sorted(out.splitlines()) if code == 0 else None


def longest_piece(part, source):
    """Length of the longest prefix of part found anywhere in source."""
    lo, hi = 0, len(part)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if source.find(part[:mid]) >= 0:
            lo = mid
        else:
            hi = mid - 1
    return lo


SHORTEST_RUN = 16  # shorter than any member block: a header alone is longer


def source_runs(part, source):
    """Lengths of the fewest runs of source bytes that make up part, each as
    long as it can be. Each member block is one run (or merges with the
    next, when they follow each other in the source too). A changed byte
    shows as a run of a few bytes; a stray block of other source bytes
    adds runs beyond the blocks shown."""
    runs, p = [], 0
    while p < len(part):
        n = longest_piece(part[p:], source)
        if n == 0:
            return None
        runs.append(n)
        p += n
    return runs


def zip_subfile_faults(sub, source):
    """The local blocks are source bytes; each central header is the source's,
    but for the offset that now points into the subfile."""
    faults = []
    eocd = sub.rindex(b"PK\x05\x06")
    count, cd = u16(sub, eocd + 10), u32(sub, eocd + 16)
    offsets, p = [], cd
    for _ in range(count):
        length = 46 + u16(sub, p + 28) + u16(sub, p + 30) + u16(sub, p + 32)
        entry = sub[p:p + length]
        head, tail = entry[:42], entry[46:]
        i = source.find(head)
        while i >= 0 and source[i + 46:i + length] != tail:
            i = source.find(head, i + 1)
        if i < 0:
            faults.append(f"central header at {p} is not the source's")
        offsets.append(u32(sub, p + 42))
        p += length
    if p != eocd:
        faults.append(f"central directory ends at {p}, end record at {eocd}")
    bounds = sorted(offsets) + [cd]
    for start, end in zip(bounds, bounds[1:]):
        if source.find(sub[start:end]) < 0:
            faults.append(f"local block {start}..{end} is not in the source")
    return faults


def subfile_faults(kind, sub, source, blocks):
    if kind == "zip":
        return zip_subfile_faults(sub, source)
    end = b"\x00" if kind == "lzh" else b"\x60\xea\x00\x00"
    if not sub.endswith(end):
        return ["no end marker"]
    runs = source_runs(sub[:-len(end)], source)
    if runs is None:
        return ["holds bytes that are not in the source"]
    if len(runs) > blocks:
        return [f"made of {len(runs)} runs of source bytes for {blocks} blocks"]
    if min(runs, default=SHORTEST_RUN) < SHORTEST_RUN:
        return [f"holds a run of only {min(runs)} source bytes: {runs}"]
    return []


def shown_blocks(out, name):
    """An upper bound of the blocks in the named subfile, from its progress
    line: every shown name is followed by its backspaces, and the byte count
    ends the line. The count's run stands in for one member with an empty
    name, which shows nothing."""
    for line in out.split("\n"):
        if line.startswith(f"...writing file {name} - "):
            return sum(1 for run in line.split("\b") if run)
    return 0


def try_variant(job):
    """Runs one variant; returns its faults (none when sound) and the number
    of subfiles it wrote."""
    kind, label, data, limit, members = job
    work = tempfile.mkdtemp(prefix="arcut-sweep-")
    try:
        name = "SRC" + EXT[kind]
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        try:
            proc = subprocess.run([clitest.ARCUT, name, str(limit)], cwd=work, timeout=HANG,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            return [f"{label}: no end after {HANG}s"], 0
        faults, written = [], 0
        if proc.returncode not in (0, 1, 3):
            faults.append(f"exit {proc.returncode}: {proc.stderr.decode('latin-1')[-300:]}")
        with open(path, "rb") as f:
            if f.read() != data:
                faults.append("the source changed")
        if proc.returncode == 0:
            written = len(os.listdir(work)) - 1
            faults += check_subfiles(kind, work, name, data, members,
                                     proc.stdout.decode("latin-1"))
        return [f"{label}: {fault}" for fault in faults], written
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_subfiles(kind, work, name, data, members, out):
    subs = sorted(f for f in os.listdir(work) if f != name)
    faults = []
    for sub in subs:
        path = os.path.join(work, sub)
        with open(path, "rb") as f:
            faults += [f"{sub} {fault}"
                       for fault in subfile_faults(kind, f.read(), data, shown_blocks(out, sub))]
        # Blocks reserved for a subfile before its writing are as many as
        # it came to hold: more would stay allocated to it past its end.
        past = clitest.blocks_past_end(path)
        if past:
            faults.append(f"{sub} keeps {past} bytes of blocks reserved past its end")
    if faults or not subs:
        return faults
    # The archivers pass over some damage in silence (lhasa skips a member of
    # unknown method): a source passes only when all its members are tested.
    expected = archive_members(kind, name, work)
    if expected is None or len(expected) != members:
        return []
    found = []
    for sub in subs:
        held = archive_members(kind, sub, work)
        if held is None:
            return [f"{sub} fails its archiver's test, the source passes it"]
        found += held
    if sorted(found) != expected:
        return [f"subfiles hold {sorted(found)}, the source {expected}"]
    return []


# ---------------------------------------------------------------- variants

def fixtures(kind):
    return sorted(glob.glob(os.path.join(clitest.FIXTURES, kind, "*." + kind)))


def cutting_limit(kind, data):
    """A limit that cuts the intact fixture into a few subfiles, where one does."""
    work = tempfile.mkdtemp(prefix="arcut-sweep-")
    try:
        name = "SRC" + EXT[kind]
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        for parts in (4, 3, 2, 1.5, 1.25):
            limit = max(int(len(data) / parts), 64)
            if clitest.run([name, limit], cwd=work).code == 0:
                return limit
            for sub in os.listdir(work):
                if sub != name:
                    os.remove(os.path.join(work, sub))
        return len(data)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def truncations(size):
    rng = random.Random(size)
    offsets = set(range(min(size, EVERY)))
    if size > EVERY:
        offsets |= {rng.randrange(EVERY, size) for _ in range(SAMPLES)}
    return sorted(offsets)


def run_all(jobs):
    """The faults of all jobs, and the number of subfiles they wrote."""
    faults, written = [], 0
    with Pool(clitest.workers()) as pool:
        for found, subs in pool.imap_unordered(try_variant, jobs, chunksize=16):
            faults += found
            written += subs
    return faults, written


class Sweep(unittest.TestCase):
    def sweep(self, kind, variants, paths=None):
        jobs = []
        for path in paths or fixtures(kind):
            with open(path, "rb") as f:
                data = f.read()
            limit = cutting_limit(kind, data)
            members = len(archive_members(kind, path, os.path.dirname(path)) or [])
            before = clitest.digest(path)
            for label, variant, at in variants(kind, data, limit):
                jobs.append((kind, f"{os.path.basename(path)} {label}", variant, at, members))
            self.assertEqual(clitest.digest(path), before)
        self.assertTrue(jobs, f"no {kind} fixtures")
        faults, written = run_all(jobs)
        self.assertEqual(faults[:20], [], f"{len(faults)} of {len(jobs)} variants are unsound")
        return written


# Each yields (label, source bytes, limit), from a fixture and a limit that
# cuts it into a few subfiles.

def cut_short(kind, data, limit):
    for n in truncations(len(data)):
        yield f"cut to {n}", data[:n], limit


def changed_header_bytes(kind, data, limit):
    for start, length in chosen_headers(kind, data):
        for p in range(start, min(start + length, len(data))):
            for flip in (0xFF, 0x01):
                changed = bytearray(data)
                changed[p] ^= flip
                yield f"byte {p} ^ {flip:#04x}", bytes(changed), limit


def both_sweeps(kind, data, limit):
    yield from cut_short(kind, data, limit)
    yield from changed_header_bytes(kind, data, limit)


def whole_at_sizes(kind, data, limit):
    """The intact source at limits from 1/256 of its size (most refused: a
    member is larger) up to its size, closer together at the small end, where
    a cut gives many subfiles: their ends fall at many offsets of a block."""
    steps = max(2, int(SIZES * DENSITY))
    limits = {max(64, int(len(data) / 256 ** (1 - i / (steps - 1)))) for i in range(steps)}
    for at in sorted(limits):
        yield f"whole at {at}", data, at


class Truncation(Sweep):
    def test_lzh(self):
        self.sweep("lzh", cut_short)

    def test_arj(self):
        self.sweep("arj", cut_short)

    def test_zip(self):
        self.sweep("zip", cut_short)


class HeaderBytes(Sweep):
    def test_lzh(self):
        self.sweep("lzh", changed_header_bytes)

    def test_arj(self):
        self.sweep("arj", changed_header_bytes)

    def test_zip(self):
        self.sweep("zip", changed_header_bytes)


class LargeMembers(Sweep):
    """Blocks of 32 760 bytes or more are copied outside the streams, which
    no fixture reaches: the same sweeps over archives with two such members,
    made here by the real archivers. The first keeps its offset within a
    page in its subfile and the second does not, so both ways of that copy
    are taken."""

    MEMBERS = (("a.bin", 36000), ("c.bin", 500), ("b.bin", 34000))
    MAKERS = {"lzh": ["jlha", "a1z"], "arj": ["arj", "a", "-y", "-m0"], "zip": ["zip", "-q", "-0"]}

    def sweep_large(self, kind):
        work = tempfile.mkdtemp(prefix="arcut-large-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        rng = random.Random(32760)
        for name, size in self.MEMBERS:
            with open(os.path.join(work, name), "wb") as f:
                f.write(rng.randbytes(size))
        clitest.tool(self.MAKERS[kind] + [f"large.{kind}"] + [name for name, _ in self.MEMBERS],
                     cwd=work)
        self.sweep(kind, both_sweeps, [os.path.join(work, f"large.{kind}")])

    def test_lzh(self):
        self.sweep_large("lzh")

    def test_arj(self):
        self.sweep_large("arj")

    def test_zip(self):
        self.sweep_large("zip")


class Sizes(Sweep):
    """Intact fixtures cut at many sizes: the planned length of each subfile,
    reserved before it is written, is what it came to hold."""

    def sweep_sizes(self, kind):
        written = self.sweep(kind, whole_at_sizes)
        self.assertGreater(written, 10 * len(fixtures(kind)), "too few subfiles were written")

    def test_lzh(self):
        self.sweep_sizes("lzh")

    def test_arj(self):
        self.sweep_sizes("arj")

    def test_zip(self):
        self.sweep_sizes("zip")


class HeaderMaps(unittest.TestCase):
    """The sweeps change the right bytes only if the maps find the headers."""

    def test_maps_match_the_fixture_tables(self):
        cases = [  # fixture, header starts that its README lists
            ("lzh", "varied.lzh", [0, 117, 2210, 24848, 26425]),
            ("arj", "sfx.arj", [42568, 42621, 43284, 45403, 47053]),
            ("arj", "owner.arj", [0, 55, 212, 2344, 4007, 4624]),
            ("zip", "zip64.zip", [0, 168, 850, 2989, 4664, 5031, 5087, 5107]),
        ]
        for kind, name, starts in cases:
            with self.subTest(name):
                data = clitest.read(clitest.fixture(kind, name))
                found = {start for start, _ in clitest.HEADER_MAPS[kind](data)}
                self.assertTrue(set(starts) <= found, sorted(found))


class FuzzRegressions(unittest.TestCase):
    """Inputs the fuzz targets kept, replayed through the program: the
    whole-run ones as they were run (kind byte, two-byte limit, source), the
    scanner ones as a source of that kind."""

    def test_kept_inputs_end_cleanly(self):
        jobs = []
        for path in sorted(glob.glob(os.path.join(REGRESSIONS, "*", "*"))):
            target = os.path.basename(os.path.dirname(path))
            if path.endswith((".cpp", ".md", ".py")):
                continue
            with open(path, "rb") as f:
                data = f.read()
            label = os.path.relpath(path, REGRESSIONS)
            if target == "run_fuzz":
                if len(data) < 3:
                    continue
                kind = ("lzh", "arj", "zip")[data[0] % 3]
                jobs.append((kind, label, data[3:], 64 + data[1] + 256 * data[2], -1))
            else:
                kind = target.split("_")[1]
                jobs.append((kind, label, data, 13000, -1))
        if not jobs:
            self.skipTest("no kept fuzz inputs")
        self.assertEqual(run_all(jobs)[0], [])


if __name__ == "__main__":
    unittest.main()
