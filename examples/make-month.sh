#!/usr/bin/env bash
# Makes month.lzh, the example archive that the README and the man page
# cut: a month of daily notes (text, compressed by jlha) and twenty scanned
# receipts (random bytes, which jlha stores), all dated 2026-01-31, archived
# by jlha with level-1 headers (`a1`), the kind of LZH that arcut cuts; more
# than a 720K floppy holds, no member near it. Rerunning it gives the same
# bytes.
#
# Needs jlha (Debian package jlha-utils) and python3.
# Usage: examples/make-month.sh
set -euo pipefail
export TZ=UTC LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
root = sys.argv[1]
rng = random.Random(202601)
words = ("meeting report budget invoice call order shipment review plan draft "
         "customer supplier delivery payment note list project schedule team "
         "office travel expense contract update the a of to and for with on "
         "at by from in is was will be").split()
for day in range(1, 32):
    lines = []
    for _ in range(rng.randint(150, 700)):
        lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(6, 14))))
    with open(f"{root}/day{day:02d}.txt", "w") as f:
        f.write(f"Notes of 2026-01-{day:02d}\n\n" + "\n".join(lines) + "\n")
for n in range(1, 6):
    with open(f"{root}/receipt{n}.jpg", "wb") as f:
        f.write(rng.randbytes(rng.randint(20000, 60000)))
# More receipts, each smaller than the first, so that the archive is more
# than a 720K floppy holds (730,112 bytes) and the usage text's example,
# `arcut month.lzh day 720K`, cuts it. The first five, drawn before them,
# stay as they were.
for n in range(6, 21):
    with open(f"{root}/receipt{n}.jpg", "wb") as f:
        f.write(rng.randbytes(rng.randint(20000, 39000)))
PY
touch -d '2026-01-31 12:00:00' "$work"/*
rm -f "$here/month.lzh"
(cd "$work" && jlha a1q "$here/month.lzh" day*.txt receipt*.jpg)
ls -l "$here/month.lzh"
