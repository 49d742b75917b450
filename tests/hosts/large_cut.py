#!/usr/bin/env python3
"""One cut of a source past 2 GiB by two builds of arcut, compared byte for
byte: a stored ZIP of a small member, one of 3 GiB and another small one,
written here by hand, since Python's zipfile writes Zip64 records past 2 GiB
and arcut cuts no Zip64 archive. The large member is random at its ends and
a hole between them, so that the source costs no disk and little time; the
subfiles are real files. Each subfile is then tested by unzip, and each of
its members extracted by unzip and compared byte for byte with the source's.

Usage: large_cut.py REFERENCE_ARCUT OTHER_ARCUT [WORK_FOLDER]
Needs about 7 GiB free in the work folder (default: the current one), and
removes what it wrote."""

import filecmp
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

BIG = 3 << 30
ENDS = 1 << 20  # random bytes at each end of the large member
CHUNK = 1 << 20
FREE_NEEDED = 7 << 30


def crc_past_zeros(crc, n):
    """The CRC-32 crc carried on over n zero bytes."""
    zeros = bytes(CHUNK)
    while n > 0:
        crc = zlib.crc32(zeros[:min(n, CHUNK)], crc)
        n -= CHUNK
    return crc


def pieces(data, head=b"", tail=b""):
    """The member's bytes, a piece at a time: data, or where it is None,
    head, zeros to BIG bytes in all, tail."""
    if data is not None:
        yield data
        return
    yield head
    left = BIG - len(head) - len(tail)
    zeros = bytes(CHUNK)
    while left > 0:
        yield zeros[:min(left, CHUNK)]
        left -= CHUNK
    yield tail


def write_source(path):
    """Writes the ZIP; returns its members' names and sizes, and for each
    a function that gives its bytes piece by piece."""
    rng = random.Random(3)
    small = [("a.bin", rng.randbytes(70000)), ("c.bin", rng.randbytes(50000))]
    head, tail = rng.randbytes(ENDS), rng.randbytes(ENDS)
    big_crc = zlib.crc32(tail, crc_past_zeros(zlib.crc32(head), BIG - 2 * ENDS))
    members = [small[0], ("b.bin", None), small[1]]
    central = []
    with open(path, "wb") as f:
        for name, data in members:
            size = len(data) if data is not None else BIG
            crc = zlib.crc32(data) if data is not None else big_crc
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, size, size,
                                len(name), 0) + name.encode())
            if data is not None:
                f.write(data)
            else:
                f.write(head)
                f.seek(BIG - 2 * ENDS, os.SEEK_CUR)
                f.write(tail)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0,
                                       0x21, crc, size, size, len(name), 0, 0, 0, 0,
                                       0o100644 << 16, offset) + name.encode())
        start = f.tell()
        for entry in central:
            f.write(entry)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                            f.tell() - start, start, 0))
    sizes = {name: len(data) if data is not None else BIG for name, data in members}
    contents = {name: (lambda d=data: pieces(d, head, tail)) for name, data in members}
    return sizes, contents


def same_stream(stream, expected):
    """Whether stream's bytes, to its end, are expected's pieces."""
    for piece in expected:
        got = b""
        while len(got) < len(piece):
            more = stream.read(len(piece) - len(got))
            if not more:
                return False
            got += more
        if got != piece:
            return False
    return stream.read(1) == b""


def check_members(subfile, contents):
    """Every member of subfile, extracted by unzip, as the source holds it;
    the names of those it holds."""
    listed = subprocess.run(["unzip", "-Z1", subfile], check=True, stdout=subprocess.PIPE)
    names = listed.stdout.decode().split()
    for name in names:
        if name not in contents:
            sys.exit(f"{subfile} holds {name}, which the source does not")
        with subprocess.Popen(["unzip", "-p", subfile, name], stdout=subprocess.PIPE) as proc:
            same = same_stream(proc.stdout, contents[name]())
            proc.stdout.close()
        if proc.returncode != 0 or not same:
            sys.exit(f"{name} extracted from {subfile} differs from the source's")
    return names


def cut(arcut, source, folder):
    os.mkdir(folder)
    proc = subprocess.run([arcut, source, os.path.join(folder, "PART"), str(BIG + 1000)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{arcut} failed ({proc.returncode}): {proc.stderr.decode('latin-1')}")
    return sorted(os.listdir(folder))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    reference, other = (os.path.abspath(a) for a in sys.argv[1:3])
    where = sys.argv[3] if len(sys.argv) == 4 else "."
    if shutil.disk_usage(where).free < FREE_NEEDED:
        # Loud, in the log's own heading style, but no failure: a small disk
        # is no fault of the program's.
        line = (f"== SKIPPED: large_cut: less than {FREE_NEEDED >> 30} GiB free in {where}; "
                "nothing past 2 GiB was tested")
        print(line, flush=True)
        print(line, file=sys.stderr)
        return 0
    work = tempfile.mkdtemp(prefix="arcut-large-", dir=where)
    try:
        source = os.path.join(work, "BIG.ZIP")
        sizes, contents = write_source(source)
        names = cut(reference, source, os.path.join(work, "reference"))
        if len(names) != 2:
            sys.exit(f"expected two subfiles, got {names}")
        held = []
        for name in names:
            subfile = os.path.join(work, "reference", name)
            subprocess.run(["unzip", "-tqq", subfile], check=True)
            held += check_members(subfile, contents)
        if sorted(held) != sorted(sizes):
            sys.exit(f"the subfiles hold {sorted(held)}, the source {sorted(sizes)}")
        if cut(other, source, os.path.join(work, "other")) != names:
            sys.exit("the two builds cut into different subfiles")
        for name in names:
            a, b = (os.path.join(work, w, name) for w in ("reference", "other"))
            if not filecmp.cmp(a, b, shallow=False):
                sys.exit(f"{name} differs between {reference} and {other}")
        print(f"large_cut: {len(sizes)} members, {BIG} bytes the largest: "
              f"{', '.join(names)} alike")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
