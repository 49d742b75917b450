"""The remedies that the man page's DIAGNOSTICS section gives, carried out on
real archives: each archive is first refused as the section says, then the
remedy is run as written there, and the result is cut, every subfile tested
and extracted by the real archiver, and the members compared byte for byte
with the source's."""

import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import tool, tree_contents  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
TESTERS = {".LZH": ["lhasa", "t"], ".ARJ": ["arj", "t"], ".ZIP": ["unzip", "-tq"]}
EXTRACTORS = {".lzh": ["lhasa", "xq"], ".arj": ["arj", "x", "-y"], ".zip": ["unzip", "-q"]}


# The remedies that extract and archive again run in a shell of their own,
# the new folder, the source and the new archive its arguments.
ARJ_SCRIPT = """sh -c 'mkdir "$1" && cd "$1" && arj x -y "../$2" && arj a -r "../$3"' sh"""
# jlha writes a name of its own, as it cannot name an archive that is no UTF-8.
LZH_SCRIPT = ("""sh -c 'mkdir "$1" "$1/files" && cd "$1/files" && lhasa x "../../$2" && find . """
              """-mindepth 1 -maxdepth 1 -exec jlha a1 ../new.lzh {} + && mv ../new.lzh "../../$3"' sh""")


def report(expr, msg):
    return f"\nError ->  {expr}\n{msg}\nerror: Error 0\nAbnormal program termination\r\n"


def make_program(folder, kind, made):
    """A program (MZ) before the fixture made, as a self-extractor has it."""
    path = os.path.join(folder, "sfx." + kind)
    with open(clitest.fixture(kind, made), "rb") as f:
        archive = f.read()
    with open(path, "wb") as f:
        f.write(b"MZ" + bytes(4000) + archive)
    if kind == "zip":
        tool(["zip", "-qA", path], cwd=folder)  # offsets moved past the program
    return path


class RemedyTest(clitest.WorkDirTest):
    def fresh(self):
        """A new empty work folder for the next case of a table."""
        self.work = tempfile.mkdtemp(dir=self.work)
    def sh(self, command, cwd=None, shell="/bin/sh"):
        """Runs a remedy as the man page writes it, in a shell."""
        # The arcut of a printed command is the one built.
        env = dict(os.environ,
                   PATH=os.path.dirname(clitest.ARCUT) + os.pathsep + os.environ["PATH"])
        proc = subprocess.run(command, shell=True, executable=shell, cwd=cwd or self.work,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=env)
        self.assertEqual(proc.returncode, 0, f"{command}:\n{proc.stdout.decode('latin-1')}")

    def extracted(self, archive):
        """{member path: bytes} of an archive, as its archiver extracts it."""
        out = tempfile.mkdtemp(dir=self.work)
        ext = os.path.splitext(archive)[1].lower()
        # Under a plain name: unzip and arj would match this one as a pattern.
        plain = os.path.join(out, "..", os.path.basename(out) + ext)
        shutil.copyfile(archive, plain)
        tool(EXTRACTORS[ext] + [os.path.abspath(plain)], cwd=out)
        os.remove(plain)
        found = tree_contents(out)
        shutil.rmtree(out)
        return found

    def assertCutsWhole(self, source, size, expected, prefix=None):
        """Cuts source into a fresh folder; every subfile passes its archiver's
        test and together they extract to exactly expected."""
        if prefix is None:
            out = os.path.join(self.work, "cut-" + os.path.basename(source))
            os.mkdir(out)
            prefix = out + "/"
        r = self.arcut(source, prefix, size)
        self.assertEqual(r.code, 0, r.out + r.err)
        subfiles = sorted(set(glob.glob(os.path.join(self.work, prefix) + "*")) - {source})
        self.assertGreaterEqual(len(subfiles), 2, r.out)
        members = {}
        for subfile in subfiles:
            self.assertLessEqual(os.path.getsize(subfile), size)
            tool(TESTERS[os.path.splitext(subfile)[1]] + [subfile], cwd=self.work)
            if subfile.endswith(".ZIP"):
                self.assertNotIn("WARNING", tool(["7zz", "t", subfile], cwd=self.work)[1])
            part = self.extracted(subfile)
            self.assertFalse(set(part) & set(members), "a member in two subfiles")
            members.update(part)
        self.assertEqual(members, expected)
        return subfiles

    def assertRefused(self, source, size, expr, msg, told=""):
        """Refused with the report, after the line told of its cause if any."""
        r = self.arcut(source, size)
        self.assertEqual((r.code, r.err), (3, told + report(expr, msg)), r.out)


# The command of a line of our own that tells how to make an archive arcut
# can cut, as it prints.
PRINTED = re.compile(r"^arcut: .*?(?:; (.*) makes (?:one|a plain archive) arcut can cut"
                     r"|knows the form by the name: (.*))$", re.M)


class PrintedCommandTest(RemedyTest):
    """Sources in "in box", cut from "elsewhere": every source name holds a
    space, and the commands that the lines print are run as printed there."""

    def setUp(self):
        super().setUp()
        self.fresh_box()

    def fresh_box(self):
        """A new work folder, with the source's folder and the user's."""
        self.fresh()
        os.mkdir(self.path("in box"))
        os.mkdir(self.path("elsewhere"))

    def run_printed(self, err, shell="/bin/sh"):
        """Runs the command that the line on stderr names, where arcut ran."""
        found = PRINTED.search(err)
        self.assertIsNotNone(found, err)
        self.sh(found.group(1) or found.group(2), cwd=self.path("elsewhere"), shell=shell)


class ArchiverOptions(PrintedCommandTest):
    """Archives that the real archivers make but that are not cut as they
    are: the line before the report names a command with the source's own
    names, which makes an archive that is cut whole."""

    def refused_then_rebuilt(self, made, name, size, expr, msg, told, rebuilt,
                             shell="/bin/sh"):
        """made, copied as in box/name, is refused with the line told before
        the report; the line's command, run by shell, makes in box/rebuilt,
        which is cut whole."""
        shutil.copyfile(made, self.path("in box/" + name))
        r = self.arcut("../in box/" + name, size, cwd=self.path("elsewhere"))
        self.assertEqual((r.code, r.err), (3, told + report(expr, msg)), r.out)
        self.run_printed(r.err, shell)
        self.assertCutsWhole(self.path("in box/" + rebuilt), size, self.extracted(made))

    def test_lzh_program_with_members_named_as_options_or_dot_files_archived_again(self):
        # Members a glob leaves out or an archiver could read as options,
        # behind a program's bytes.
        made = tempfile.mkdtemp(dir=self.work)
        rng = random.Random(6)
        for name in ("-x", ".dot", "plain"):
            self.write_bytes(os.path.join(made, name), rng.randbytes(3000))
        tool(["jlha", "a2", "../made.lzh", "-x", ".dot", "plain"], cwd=made)
        made = os.path.join(os.path.dirname(made), "made.lzh")
        self.assertEqual(set(self.extracted(made)), {"-x", ".dot", "plain"})
        with open(made, "rb") as f:
            self.write_bytes("in box/dots.exe", b"MZ" + bytes(4000) + f.read())
        told = ('arcut: "../in box/dots.exe" is a self-extracting program with an LZH archive in '
                f"it; {LZH_SCRIPT} '../in box/dots-files' dots.exe dots-plain.lzh makes a plain "
                "archive arcut can cut\n")
        r = self.arcut("../in box/dots.exe", 7000, cwd=self.path("elsewhere"))
        self.assertTrue(r.err.startswith(told), r.err)
        self.run_printed(r.err)
        self.assertCutsWhole(self.path("in box/dots-plain.lzh"), 7000, self.extracted(made))

    def test_zip64_records_of_small_archives_cut_whole(self):
        # Once refused with a rebuild: zip -fz marks the local sizes; zip from
        # a pipe does the same for its member "-"; Python's zipfile, past its
        # member count limit (lowered here to 1), writes ordinary members and
        # a Zip64 end record.
        made = tempfile.mkdtemp(dir=self.work)
        members = os.path.join(made, "members")
        os.mkdir(members)
        tool(["unzip", "-q", clitest.fixture("zip", "zip64.zip")], cwd=members)
        written = os.path.join(made, "py.zip")
        limit, zipfile.ZIP_FILECOUNT_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT, 1
        try:
            with zipfile.ZipFile(written, "w", zipfile.ZIP_DEFLATED) as z:
                for name in sorted(os.listdir(members)):
                    z.write(os.path.join(members, name), name)
        finally:
            zipfile.ZIP_FILECOUNT_LIMIT = limit
        piped = os.path.join(made, "piped.zip")
        self.sh("head -c 3000 /dev/urandom | zip -q ../piped.zip - && zip -q ../piped.zip *",
                cwd=members)
        for archive, mark in ((written, b"PK\x06\x06"), (piped, b"\xff\xff\xff\xff")):
            with open(archive, "rb") as f:
                self.assertIn(mark, f.read())
            tool(["unzip", "-tq", archive], cwd=made)
        self.assertIn("-\n", tool(["unzip", "-Z1", piped], cwd=made)[1].splitlines(True))
        for archive in (clitest.fixture("zip", "zip64.zip"), written, piped):
            with self.subTest(made=os.path.basename(archive)):
                self.fresh()
                self.assertCutsWhole(archive, 4000, self.extracted(archive))

    def split_set(self, stem):
        """A set of zip -s parts in "in box", named stem.z01, stem.z02 and
        stem.zip, the last holding the end record; returns its members. No
        member spans more than two parts: zip -s 0 of this host loses the
        data of one that spans three."""
        made = tempfile.mkdtemp(dir=self.work)
        rng = random.Random(64)
        for i in range(5):
            self.write_bytes(os.path.join(made, f"m{i}.bin"), rng.randbytes(30000))
        expected = tree_contents(made)
        tool(["zip", "-q", "-s", "64k", "../set.zip"] + sorted(expected), cwd=made)
        for part in ("z01", "z02", "zip"):
            shutil.copyfile(os.path.join(os.path.dirname(made), "set." + part),
                            self.path(f"in box/{stem}.{part}"))
        return expected

    def refused_then_joined(self, stem, told, joined, shell="/bin/sh"):
        """The split set in box/stem.* is refused with the line told before the
        report; the line's command, run by shell, joins it as box/joined, which
        is cut whole."""
        expected = self.split_set(stem)
        r = self.arcut(f"../in box/{stem}.zip", 40000, cwd=self.path("elsewhere"))
        self.assertEqual((r.code, r.err), (3, told + report("1==0", "ZIP file is damaged")), r.out)
        self.run_printed(r.err, shell)
        self.assertCutsWhole(self.path("in box/" + joined), 40000, expected)

    def test_split_zip_joined_by_zip_s_0_under_a_name_not_taken(self):
        self.write_bytes("in box/in one-whole.zip", b"the user's own file")
        told = ("arcut: this ZIP is one part of a split archive; zip -s 0 '../in box/in one.zip' "
                "--out '../in box/in one-whole2.zip' makes one arcut can cut\n")
        self.refused_then_joined("in one", told, "in one-whole2.zip")
        self.assertEqual(self.read("in box/in one-whole.zip"), b"the user's own file")

    def test_names_a_terminal_would_not_show_escaped_for_the_shell(self):
        # A newline, and a C1 byte that is no UTF-8: the line shows "?", and
        # the command spells the bytes in octal through printf, with the
        # character after a newline, which the substitution would drop at its
        # end. A file named as the line shows it is left alone.
        cases = [("nl\nx", "nl?x", "'../in box/nl'\"$(printf '\\012\\170')\"'"),
                 (os.fsdecode(b"c1\x9bx"), "c1?x", "'../in box/c1'\"$(printf '\\233')\"'x")]
        for stem, shown, word in cases:
            with self.subTest(stem=stem):
                self.fresh_box()
                self.write_bytes(f"in box/{shown}-whole.zip", b"the user's own file")
                told = ("arcut: this ZIP is one part of a split archive; zip -s 0 "
                        f"{word}.zip' --out {word}-whole.zip' makes one arcut can cut\n")
                self.refused_then_joined(stem, told, stem + "-whole.zip", shell="/bin/bash")
                self.assertEqual(self.read(f"in box/{shown}-whole.zip"), b"the user's own file")

    def test_arj_with_extended_headers_or_self_extracting_archived_again(self):
        rebuild = f"{ARJ_SCRIPT} '../in box/old one-files' 'old one.arj' 'old one-{{}}.arj'"
        cases = [("owner.arj", "ARJ local hdr file is corrupt",
                  f"arcut: this ARJ has extended headers; {rebuild.format('fixed')} makes one "
                  "arcut can cut\n", "old one-fixed.arj"),
                 ("sfx.arj", "ARJ main header file is corrupt",
                  'arcut: "../in box/old one.arj" is a self-extracting program with an ARJ '
                  f"archive in it; {rebuild.format('plain')} makes a plain archive arcut can "
                  "cut\n", "old one-plain.arj")]
        for name, msg, told, rebuilt in cases:
            with self.subTest(name=name):
                self.fresh_box()
                self.refused_then_rebuilt(clitest.fixture("arj", name), "old one.arj", 3000,
                                          "hsize==0xEA60", msg, told, rebuilt)

    def test_self_extracting_zip_stripped_by_zip_J(self):
        with open(clitest.fixture("zip", "varied.zip"), "rb") as f:
            archive = f.read()
        sfx = os.path.join(tempfile.mkdtemp(dir=self.work), "sfx.zip")
        with open(sfx, "wb") as f:
            f.write(b"MZ" + bytes(4000) + archive)
        self.sh(f"zip -A {sfx}")  # offsets moved past the program, as a self-extractor has them
        told = ("arcut: \"../in box/sfx one.zip\" is a self-extracting program with a ZIP archive "
                "in it; cp '../in box/sfx one.zip' '../in box/sfx one-plain.zip' && zip -J "
                "'../in box/sfx one-plain.zip' makes a plain archive arcut can cut\n")
        shutil.copyfile(sfx, self.path("in box/sfx one.zip"))
        r = self.arcut("../in box/sfx one.zip", 15000, cwd=self.path("elsewhere"))
        self.assertEqual((r.code, r.err), (3, told + report("1==0", "ZIP file is damaged")), r.out)
        self.run_printed(r.err)
        self.assertCutsWhole(self.path("in box/sfx one-plain.zip"), 15000,
                             self.extracted(clitest.fixture("zip", "varied.zip")))


class FormByBytes(PrintedCommandTest):
    """Files named with another extension than the three: the first bytes
    tell what they are, and the line after the refusal names how to cut
    them without touching the file; run as printed from another directory."""

    def assertSubfilesWhole(self, pattern, expected):
        """The files that pattern (in the work folder) matches are subfiles
        that their archiver tests and that together hold exactly expected."""
        subfiles = sorted(glob.glob(self.path(pattern)))
        self.assertGreaterEqual(len(subfiles), 2, pattern)
        members = {}
        for subfile in subfiles:
            tool(TESTERS[os.path.splitext(subfile)[1]] + [subfile], cwd=self.work)
            members.update(self.extracted(subfile))
        self.assertEqual(members, expected)

    def refused(self, made, name, args, told):
        """made, as in box/name, cut from elsewhere: the one-member refusal,
        then the line told; its command then runs as printed."""
        source = self.path("in box/" + name)
        shutil.copyfile(made, source)
        r = self.arcut("../in box/" + name, *args, cwd=self.path("elsewhere"))
        shown = "../in box/" + name.upper()
        self.assertEqual((r.code, r.out, r.err),
                         (1, f"\n...searching file {shown}\n{shown} only contains one file!\n"
                          "File cannot be sized!  Use a physical file splitting utility\n", told))
        before = clitest.digest(source)
        self.run_printed(r.err)
        self.assertEqual(clitest.digest(source), before)

    def test_archive_under_another_extension_cut_under_a_link(self):
        # (archive, name, arguments after the source, the line's words and
        # command, where the subfiles go)
        cases = [
            (("lzh", "varied.lzh"), "my docs.lha", ["20000"],
             "is an LZH archive, and arcut knows the form by the name: ln -s 'my docs.lha' "
             "'../in box/my docs2.lzh' && arcut '../in box/my docs2.lzh' 20000",
             "in box/MY DOCS[0-9].LZH"),
            (("zip", "varied.zip"), "my app.jar", ["out/day", "20000"],
             "is a ZIP archive, and arcut knows the form by the name: ln -s 'my app.jar' "
             "'../in box/my app.zip' && arcut '../in box/my app.zip' out/day 20000",
             "elsewhere/out/day[0-9].ZIP"),
            (("arj", "varied.arj"), "my backup.A01", ["20000"],
             "is an ARJ archive, and arcut knows the form by the name: ln -s 'my backup.A01' "
             "'../in box/my backup.ARJ' && arcut '../in box/my backup.ARJ' 20000",
             "in box/MY BACK[0-9].ARJ"),
            # The link's number would be in the prefix: the source's is given.
            (("lzh", "varied.lzh"), "docs.lha", ["20000"],
             "is an LZH archive, and arcut knows the form by the name: ln -s docs.lha "
             "'../in box/docs2.lzh' && arcut '../in box/docs2.lzh' '../in box/DOCS' 20000",
             "in box/DOCS[0-9].LZH"),
        ]
        # Names that are taken are not the link's.
        taken = ["in box/my docs.lzh", "in box/docs.lzh"]
        for (kind, made), name, args, told, subfiles in cases:
            with self.subTest(name=name):
                self.fresh_box()
                os.mkdir(self.path("elsewhere/out"))
                for path in taken:
                    self.write_bytes(path, b"the user's own file")
                made = clitest.fixture(kind, made)
                self.refused(made, name, args, f'arcut: "../in box/{name}" {told}\n')
                self.assertSubfilesWhole(subfiles, self.extracted(made))
                for path in taken:
                    self.assertEqual(self.read(path), b"the user's own file")

    def test_name_that_begins_with_a_dash_beside_a_dangling_link(self):
        # Cut in the source's own folder: the name would read as an option,
        # and the dangling link is a name taken.
        box = self.path("in box")
        shutil.copyfile(clitest.fixture("lzh", "varied.lzh"), self.path("in box/-m.dat"))
        os.symlink("nowhere", self.path("in box/-m.lzh"))
        r = self.arcut("-m.dat", 20000, cwd=box)
        self.assertEqual((r.code, r.err), (1, 'arcut: "-m.dat" is an LZH archive, and arcut knows '
                                           "the form by the name: ln -s ./-m.dat ./-m2.lzh && "
                                           "arcut ./-m2.lzh ./-M 20000\n"), r.out)
        found = PRINTED.search(r.err)
        self.sh(found.group(2), cwd=box)
        self.assertEqual(os.readlink(self.path("in box/-m2.lzh")), "./-m.dat")
        self.assertEqual(os.readlink(self.path("in box/-m.lzh")), "nowhere")
        self.assertSubfilesWhole("in box/-M[0-9].LZH",
                                 self.extracted(clitest.fixture("lzh", "varied.lzh")))

    def test_self_extracting_program_made_a_plain_archive(self):
        def program(kind, made):
            return make_program(tempfile.mkdtemp(dir=self.work), kind, made)

        box = "'../in box/my setup"
        cases = [
            # arj's own self-extractor, a program of this system.
            (clitest.fixture("arj", "sfx.arj"), "ARJ",
             f"{ARJ_SCRIPT} {box}-files' 'my setup.exe' 'my setup-plain.arj'",
             "my setup-plain.arj", 3000),
            (program("zip", "varied.zip"), "ZIP",
             f"cp {box}.exe' {box}-plain.zip' && zip -J {box}-plain.zip'", "my setup-plain.zip",
             15000),
            (program("lzh", "varied.lzh"), "LZH",
             f"{LZH_SCRIPT} {box}-files' 'my setup.exe' 'my setup-plain.lzh'",
             "my setup-plain.lzh", 15000),
        ]
        for made, kind, command, plain, size in cases:
            with self.subTest(kind=kind):
                self.fresh_box()
                article = "an" if kind != "ZIP" else "a"
                self.refused(made, "my setup.exe", [size],
                             f'arcut: "../in box/my setup.exe" is a self-extracting program with '
                             f"{article} {kind} archive in it; {command} makes a plain archive "
                             "arcut can cut\n")
                expected = self.extracted(self.path("in box/" + plain))
                self.assertCutsWhole(self.path("in box/" + plain), size, expected)
                if kind != "ARJ":
                    varied = clitest.fixture(kind.lower(), "varied." + kind.lower())
                    self.assertEqual(expected, self.extracted(varied))


# The shells a user may paste a printed command into, each interactive as at
# a prompt (history expansion on), reading no start-up file.
SHELLS = {
    "bash": ["bash", "--norc", "-i"],
    "zsh": ["zsh", "-f", "-i"],
    "ksh": ["ksh", "-i"],
    "mksh": ["mksh", "-i"],
    "fish": ["fish", "--no-config", "-i"],
}

# Stems of names that archives carry, each with the stems beside it that a
# misread name would reach: what a wildcard matches (unzip and arj match the
# name they are given themselves), a backslash dropped (arj reads \x as x),
# a byte dropped (tmux drops one that is no UTF-8), the line's "?".
HOSTILE = [
    ("all*", ["all-other"]),
    ("a?b", ["axb"]),
    ("[x]y", ["xy"]),
    ("=cat", []),  # zsh reads =cat as /usr/bin/cat
    ("Tom's", []),
    ("b\\x", ["bx"]),
    ("b\\';touch PWNED;#", []),  # fish reads \' inside single quotes
    (os.fsdecode(b"caf\xe9"), ["caf"]),  # a byte past 0x7F that is no UTF-8
    (os.fsdecode(b"c1\x9bx"), ["c1?x", "c1x"]),  # a C1 control byte
    ("nl\nx", ["nl?x"]),
    ("-m", []),
    ("hi!there", []),
]


class Kind:
    """A kind of remedy: the source it is printed for (the fixture that holds
    its members, behind a program's bytes or not), with its extension and
    the size it is cut at; the names its command makes beside the source (a
    link's command also cuts), the last of them the archive it rebuilds; a
    plain archive of the same format with other members; the arguments
    after the source."""

    def __init__(self, holds, ext, size, new, decoy, program=False, args=()):
        self.holds, self.ext, self.size, self.new, self.decoy = holds, ext, size, new, decoy
        self.program, self.args = program, list(args)

    def make(self, folder):
        if self.program:
            return make_program(folder, *self.holds)
        return clitest.fixture(*self.holds)

    def linked(self):
        return self.ext in (".jar", ".lha")


def rearchived(what, ext):
    return lambda stem: [stem + "-files", f"{stem}-{what}{ext}"]


KINDS = {
    "arj extended": Kind(("arj", "owner.arj"), ".arj", 3000, rearchived("fixed", ".arj"),
                         ("arj", "one.arj")),
    "arj program": Kind(("arj", "sfx.arj"), ".exe", 3000, rearchived("plain", ".arj"),
                        ("arj", "one.arj")),
    "lzh program": Kind(("lzh", "varied.lzh"), ".exe", 15000, rearchived("plain", ".lzh"),
                        ("lzh", "one.lzh"), program=True),
    "zip program": Kind(("zip", "varied.zip"), ".exe", 15000, lambda stem: [stem + "-plain.zip"],
                        ("zip", "one.zip"), program=True),
    "zip link": Kind(("zip", "varied.zip"), ".jar", 20000, lambda stem: [stem + ".zip"],
                     ("zip", "one.zip")),
    # A prefix that zsh would read as a command's path unquoted (=zz is none).
    "lzh link": Kind(("lzh", "varied.lzh"), ".lha", 20000, lambda stem: [stem + ".lzh"],
                     ("lzh", "one.lzh"), args=["=zz"]),
}


def snapshot(root):
    """{path: what it is} of everything below root: a file's digest, a link's
    target, or a folder."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[os.path.relpath(path, root)] = "folder"
            else:
                found[os.path.relpath(path, root)] = clitest.digest(path)
    return found


class PastedInEveryShell(RemedyTest):
    """Each kind of remedy printed for sources with hostile names, pasted into
    bash, zsh, ksh, mksh and fish in the source's folder: it makes exactly
    the names it says, with the source's members, and touches nothing else,
    neither the names beside the source that a misread name would reach nor
    a folder of the same name on CDPATH. The line itself shows no byte that
    is not printable UTF-8."""

    def case(self, kind, stem, beside):
        """A folder with "in box" holding the source, the archives and the
        names beside it that a misread stem reaches, and "cdpath" with the
        source's new folder; the line arcut told there."""
        case = tempfile.mkdtemp(dir=self.work)
        box = os.path.join(case, "in box")
        os.makedirs(os.path.join(case, "cdpath", stem + "-files", "theirs"))
        os.mkdir(box)
        source = stem + kind.ext
        shutil.copyfile(kind.make(case), os.path.join(box, source))
        for other in beside:
            shutil.copyfile(clitest.fixture(*kind.decoy), os.path.join(box, other + kind.ext))
            for name in kind.new(other):
                if name.endswith("-files"):
                    os.makedirs(os.path.join(box, name, "theirs"))
                else:
                    with open(os.path.join(box, name), "wb") as f:
                        f.write(b"the user's own file")
        r = self.arcut(source, *kind.args, kind.size, cwd=box)
        found = PRINTED.search(r.err)
        self.assertIsNotNone(found, r.err)
        command = found.group(1) or found.group(2)
        # The path before it is shown as the other lines show paths.
        self.assertTrue(command.encode("latin-1").decode("utf-8", "replace").isprintable(),
                        ascii(command))
        return case, command

    def pasted(self, case, command, shell):
        """The command pasted into shell in the source's folder of a copy of
        case; the copy."""
        copy = tempfile.mkdtemp(dir=self.work)
        shutil.copytree(case, copy, symlinks=True, dirs_exist_ok=True)
        home = tempfile.mkdtemp(dir=self.work)
        env = {k: v for k, v in os.environ.items() if k not in ("ENV", "BASH_ENV")}
        env.update(PATH=os.path.dirname(clitest.ARCUT) + os.pathsep + os.environ["PATH"],
                   HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                   CDPATH=os.path.join(copy, "cdpath"))
        proc = subprocess.run(SHELLS[shell], input=command.encode("latin-1") + b"\n",
                              cwd=os.path.join(copy, "in box"), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return copy, proc.stdout.decode("latin-1")

    def assertDidWhatItSays(self, kind, stem, case, copy, out):
        before, after = snapshot(case), snapshot(copy)
        self.assertEqual({p: after.get(p) for p in before}, before, out)
        added = set(after) - set(before)
        self.assertEqual({p for p in added if not p.startswith("in box" + os.sep)}, set(), out)
        made = {p.split(os.sep)[1] for p in added}
        box = os.path.join(copy, "in box")
        expected = self.extracted(clitest.fixture(*kind.holds))
        new = kind.new(stem)
        if kind.linked():
            # The link, and the subfiles cut under it, together the source's.
            self.assertIn(new[0], made, out)
            subfiles = sorted(made - {new[0]})
            self.assertGreaterEqual(len(subfiles), 2, out)
            members = {}
            for subfile in subfiles:
                path = os.path.join(box, subfile)
                tool(TESTERS[os.path.splitext(subfile)[1]] + [path], cwd=box)
                members.update(self.extracted(path))
            self.assertEqual(members, expected, out)
        else:
            self.assertEqual(made, set(new), out)
            self.assertEqual(self.extracted(os.path.join(box, new[-1])), expected, out)

    def assertEachPastedRight(self, *kinds):
        for name in kinds:
            kind = KINDS[name]
            for stem, beside in HOSTILE:
                with self.subTest(kind=name, stem=stem):
                    case, command = self.case(kind, stem, beside)
                    for shell in SHELLS:
                        with self.subTest(shell=shell):
                            copy, out = self.pasted(case, command, shell)
                            self.assertDidWhatItSays(kind, stem, case, copy, command + "\n" + out)

    def test_arj_archived_again(self):
        self.assertEachPastedRight("arj extended", "arj program")

    def test_lzh_program_archived_again(self):
        self.assertEachPastedRight("lzh program")

    def test_zip_program_stripped(self):
        self.assertEachPastedRight("zip program")

    def test_cut_under_a_link(self):
        self.assertEachPastedRight("zip link", "lzh link")


class NoCommandGiven(RemedyTest):
    """Where no command would do only what it says, the line says why
    instead: every name tried for a new one is taken (the last would be
    overwritten), or a name ends in a newline, which no command that the
    shells read alike can spell. Nothing is written."""

    def test_every_new_name_taken_or_a_name_ending_in_a_newline(self):
        def numbered(stem, ext):
            return [f"{stem}{n}{ext}" for n in [""] + list(range(2, 100))]

        no_spelling = "no command is given: a command cannot spell a name that ends in a newline"
        cases = [
            # (made, name, names taken, exit code, line)
            (lambda: make_program(self.work, "zip", "varied.zip"), "setup.exe",
             numbered("setup-plain", ".zip"), 1,
             'arcut: "setup.exe" is a self-extracting program with a ZIP archive in it; no command '
             'is given: "setup-plain.zip" to "setup-plain99.zip" are all taken\n'),
            (lambda: clitest.fixture("arj", "owner.arj"), "old.arj", numbered("old-files", "/"), 3,
             'arcut: this ARJ has extended headers; no command is given: "old-files" to '
             '"old-files99" are all taken\n' + report("hsize==0xEA60", "ARJ local hdr file is corrupt")),
            (lambda: clitest.fixture("lzh", "varied.lzh"), "docs.lha", numbered("docs", ".lzh"), 1,
             'arcut: "docs.lha" is an LZH archive, and arcut knows the form by the name; no command '
             'is given: "docs.lzh" to "docs99.lzh" are all taken\n'),
            (lambda: clitest.fixture("lzh", "varied.lzh"), "docs.lha\n", [], 1,
             'arcut: "docs.lha?" is an LZH archive, and arcut knows the form by the name; '
             f"{no_spelling}\n"),
            (lambda: clitest.fixture("arj", "sfx.arj"), "setup.exe\n", [], 1,
             'arcut: "setup.exe?" is a self-extracting program with an ARJ archive in it; '
             f"{no_spelling}\n"),
        ]
        for made, name, taken, code, told in cases:
            with self.subTest(name=name):
                self.fresh()
                shutil.copyfile(made(), self.path(name))
                for path in taken:
                    if path.endswith("/"):
                        os.mkdir(self.path(path))
                    else:
                        self.write_bytes(path, b"the user's own file")
                before = snapshot(self.work)
                r = self.arcut(name, 3000)
                self.assertEqual((r.code, r.err), (code, told), r.out)
                self.assertEqual(snapshot(self.work), before)


class SizeAndNames(RemedyTest):
    def month(self, as_name="month.lzh"):
        dest = os.path.join(self.work, as_name)
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), dest)
        return dest

    def test_member_larger_than_the_size_cut_at_the_size_named(self):
        source = self.month()
        r = self.arcut(source, 30000)
        self.assertEqual(r.code, 1, r.out)
        self.assertIn("Error: Impossible to size archive to 30000 bytes.\n", r.out)
        least = int(re.search(r"must be at least (\d+) bytes", r.out).group(1))
        self.assertCutsWhole(source, least, self.extracted(source))

    def test_more_than_254_subfiles_avoided_by_the_size_named(self):
        rng = random.Random(254)
        os.mkdir(os.path.join(self.work, "m"))
        for i in range(300):  # at the least size, one member a subfile
            self.write_bytes(f"m/f{i:03d}.bin", rng.randbytes(1000))
        self.sh("zip -q -0 ../many.zip *", cwd=os.path.join(self.work, "m"))
        source = os.path.join(self.work, "many.zip")
        least = int(re.search(r"at least (\d+)", self.arcut(source, 100).out).group(1))
        r = self.arcut(source, least)
        self.assertEqual(r.code, 3)
        self.assertIn("Can't create more than 254 subfiles!\n", r.out)
        told = re.fullmatch(r"arcut: a MaxSize of (\d+) bytes fits in 254 subfiles\n(.*)", r.err,
                            re.S)
        self.assertIsNotNone(told, r.err)
        self.assertEqual(told.group(2), report("subfile<=254",
                                               "Target file size too small - Use a larger target size"))
        self.assertEqual(sorted(os.listdir(self.work)), ["m", "many.zip"])
        # The size the line names cuts; one byte less is refused again.
        named = int(told.group(1))
        self.assertEqual(self.arcut(source, named - 1).code, 3)
        subfiles = self.assertCutsWhole(source, named, self.extracted(source))
        self.assertLessEqual(len(subfiles), 254)
        self.fresh()
        size = -(-os.path.getsize(source) // 127) + 1024
        subfiles = self.assertCutsWhole(source, size, self.extracted(source))
        self.assertLessEqual(len(subfiles), 254)

    def test_single_member_cut_by_split_and_joined_by_cat(self):
        source = self.copy_fixture("zip", "one.zip", "big.zip")
        r = self.arcut(source, 1000)
        self.assertEqual(r.code, 1)
        self.assertIn("File cannot be sized!  Use a physical file splitting utility\n", r.out)
        self.sh("split -b 1000 -d big.zip part && mv big.zip orig.zip && cat part* > big.zip")
        self.assertEqual(clitest.digest(source), clitest.digest(self.work + "/orig.zip"))

    def test_other_extension_cut_under_a_link(self):
        self.sh("mkdir t && cd t && lhasa x " + os.path.join(EXAMPLES, "month.lzh") +
                " && jlha a1 ../pkg.lha *")
        r = self.arcut("pkg.lha", 100000)
        self.assertEqual(r.code, 1)
        self.assertIn("PKG.LHA only contains one file!\n", r.out)
        self.sh("ln -s pkg.lha pkg.lzh")
        self.assertCutsWhole(os.path.join(self.work, "pkg.lzh"), 100000,
                             self.extracted(self.month()))

    def test_subfile_that_would_be_the_source_given_another_prefix(self):
        source = self.month("DAY1.LZH")
        r = self.arcut(source, os.path.join(self.work, "DAY"), 100000)
        self.assertEqual(r.code, 1, r.out)
        self.assertIn(f"Error: Subfile {self.work}/DAY1.LZH would be the source file itself.\n",
                      r.out)
        os.mkdir(os.path.join(self.work, "fd"))
        self.assertCutsWhole(source, 100000, self.extracted(source),
                             prefix=os.path.join(self.work, "fd", "DAY"))

    def test_source_named_as_a_subfile_is_no_file_of_an_earlier_cut(self):
        source = self.month("MONTH9.LZH")
        before = clitest.digest(source)
        r = self.arcut("MONTH9.LZH", "MONTH", 200000)
        self.assertEqual((r.code, r.err), (0, ""), r.out)
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["MONTH1.LZH", "MONTH2.LZH", "MONTH3.LZH", "MONTH4.LZH", "MONTH9.LZH"])
        self.assertEqual(clitest.digest(source), before)

    def test_unanswered_question_answered_on_the_standard_input(self):
        source = self.month()
        self.write_bytes("day1.LZH", b"an old subfile")
        r = self.arcut(source, "day", 200000)
        self.assertEqual(r.code, 1)
        self.assertIn('arcut: no answer to the question; "day1.LZH" left as it is\n', r.err)
        proc = subprocess.run(f"echo G | {clitest.ARCUT} month.lzh day 200000", shell=True,
                              cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True)  # no terminal: the answer is piped
        self.assertEqual(proc.returncode, 0, proc.stderr)
        members = {}
        for n in range(1, 5):
            tool(["lhasa", "t", f"day{n}.LZH"], cwd=self.work)
            members.update(self.extracted(os.path.join(self.work, f"day{n}.LZH")))
        self.assertEqual(members, self.extracted(source))

    def test_missing_source_or_directory(self):
        self.month()
        # The line before each report names what did not open.
        r = self.arcut("mnth", 100000)
        self.assertEqual(r.code, 3)
        tried = " ".join(f'"mnth{e}"' for e in (".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip"))
        self.assertEqual(r.err, f"arcut: cannot open any of {tried}\n" +
                         report("fp!=NULL", "Could not open source file").replace(
                             "Error 0", "No such file or directory"))
        r = self.arcut("month", "fd/day", 100000)
        self.assertEqual(r.code, 3)
        self.assertEqual(r.err, 'arcut: cannot create "fd/day1.LZH"\n' +
                         report("sfp!=NULL", "Unable to open output file").replace(
                             "Error 0", "No such file or directory"))
        self.sh("mkdir -p fd")
        self.assertCutsWhole(os.path.join(self.work, "month.lzh"), 100000,
                             self.extracted(self.month()), prefix="fd/day")

    def test_too_many_members_cut_as_two_archives(self):
        os.mkdir(os.path.join(self.work, "m"))
        names = [f"f{i:04d}" for i in range(4001)]
        for name in names:
            open(os.path.join(self.work, "m", name), "wb").close()
        listing = os.path.join(self.work, "m", ".list")
        with open(listing, "w") as f:
            f.write("\n".join(names) + "\n")
        self.sh("zip -q -0 ../all.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        r = self.arcut("all.zip", 100000)
        self.assertEqual((r.code, r.err), (3, report("count<MAX_SUB_FILES",
                                                     "Sorry - Too many files in ZIP")))
        with open(listing, "w") as f:
            f.write("\n".join(names[:2000]) + "\n")
        self.sh("zip -q -0 ../half1.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        with open(listing, "w") as f:
            f.write("\n".join(names[2000:]) + "\n")
        self.sh("zip -q -0 ../half2.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        members = {}
        for half in ("half1.zip", "half2.zip"):
            path = os.path.join(self.work, half)
            self.assertCutsWhole(path, 100000, self.extracted(path))
            members.update(self.extracted(path))
        self.assertEqual(members, self.extracted(os.path.join(self.work, "all.zip")))


class FullMedium(RemedyTest):
    """A real full file system: a small tmpfs, where the system allows
    mounting one."""

    def setUp(self):
        super().setUp()
        self.medium = os.path.join(self.work, "fd")
        os.mkdir(self.medium)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1200k", "tmpfs", self.medium],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mount.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.medium])

    def test_write_error_then_room_made_and_run_again_answering_G(self):
        source = os.path.join(self.work, "month.lzh")
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), source)
        with open(os.path.join(self.medium, "other"), "wb") as f:
            f.write(b"\0" * 1000000)
        r = self.arcut(source, self.medium + "/", 100000)
        self.assertEqual(r.code, 3)
        self.assertIn("Write error\nerror: No space left on device\n", r.err)
        os.remove(os.path.join(self.medium, "other"))
        proc = subprocess.run([clitest.ARCUT, source, self.medium + "/", "100000"], input=b"G",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        members = {}
        for subfile in sorted(glob.glob(self.medium + "/*")):
            tool(["lhasa", "t", subfile], cwd=self.work)
            members.update(self.extracted(subfile))
        self.assertEqual(members, self.extracted(source))


if __name__ == "__main__":
    unittest.main()
