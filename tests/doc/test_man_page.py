"""The man page: clean under mandoc's lint, dated in ISO form, and with a
DIAGNOSTICS entry for every message that the program's checks and refusals
print, read from the sources so that a new message cannot go unexplained."""

import os
import re
import shutil
import subprocess
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGE = os.path.join(ROOT, "doc", "arcut.1")

# Texts of the checks, then the refusals' first words, as the sources hold them.
CHECK_MESSAGE = re.compile(r'CHECK\([^;]*?,\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\)', re.S)
MESSAGE_CONSTANT = re.compile(
    r'EntryMessages \w+ = \{\s*"([^"]*)\\n",\s*"([^"]*)\\n"(?:,\s*"([^"]*)\\n")?')
TOO_MANY = re.compile(r'TOO_MANY = "([^"]*)\\n"')
REFUSAL = re.compile(r'printf\(\s*"((?:Error|Can\'t|File cannot|  \*\*\*\*)[^"%]*)')
# The program's own lines, "arcut: " and a text begun where it is told or
# formed.
TOLD = re.compile(r'(?:tell(?:_path)?\(|std::string line = |snprintf\(line, sizeof line,(?:\s*"%s",)?)'
                  r'\s*"((?:[^"%\\]|\\.)*)')
# Formats that begin with the quoted name of the source: the words after it.
TOLD_AFTER_NAME = re.compile(r'"nothing written: %s ((?:[^"%\\]|\\.)*)')
# The refusals of the table of causes, told the same way: their words, in one
# or more literals.
REFUSED_WHOLE = re.compile(r'ArchiveKind::\w+, true,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def rendered(section):
    text = subprocess.run(["mandoc", "-Tascii", PAGE], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    text = re.sub(r".\x08", "", text)  # bold and underline by overstriking
    start = text.index("\n" + section + "\n")
    end = re.compile(r"\n[A-Z][A-Z ]+\n").search(text, start + 1)
    return " ".join(text[start:end.start() if end else None].split())


def source_texts():
    checks, refusals, told = set(), set(), set()
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            with open(os.path.join(folder, name)) as f:
                code = f.read()
            for expr, msg in CHECK_MESSAGE.findall(code):
                checks.add((expr.replace('\\"', '"'), msg.replace('\\"', '"').rstrip("\\n")))
            for found in MESSAGE_CONSTANT.findall(code):
                checks.update(("", m) for m in found if m)
            checks.update(("", m) for m in TOO_MANY.findall(code))
            refusals.update(t.replace("\\n", "").strip() for t in REFUSAL.findall(code))
            told.update("arcut: " + t.replace('\\"', '"') for t in TOLD.findall(code))
            told.update(t.replace('\\"', '"') for t in TOLD_AFTER_NAME.findall(code) if t)
            for words in REFUSED_WHOLE.findall(code):
                told.add("".join(LITERAL.findall(words)).replace('\\"', '"'))
    return checks, refusals, told


class ManPage(unittest.TestCase):
    def test_lint_clean(self):
        lint = subprocess.run(["mandoc", "-Tlint", "-Wall", PAGE], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        self.assertEqual((lint.returncode, lint.stdout), (0, ""))

    def test_dated_in_iso_form_and_pointing_at_the_peers(self):
        with open(PAGE) as f:
            head = f.readline()
        self.assertRegex(head, r'^\.TH ARCUT 1 \d{4}-\d{2}-\d{2} "arcut \d+\.\d+" ')
        see_also = rendered("SEE ALSO")
        for peer in ("zipsplit", "zip", "split", "jlha", "lhasa", "arj", "7zz"):
            self.assertIn(peer + "(1)", see_also)

    def test_every_check_and_refusal_explained(self):
        checks, refusals, told = source_texts()
        self.assertGreater(len(checks), 10)  # the patterns still find the sources' texts
        self.assertGreater(len(refusals), 4)
        self.assertGreater(len(told), 8)
        diagnostics = rendered("DIAGNOSTICS")
        for expr, msg in sorted(checks):
            self.assertIn(" ".join(msg.split()), diagnostics, expr)
        for text in sorted(refusals | told):
            self.assertIn(" ".join(text.split()), diagnostics)

    @unittest.skipUnless(shutil.which("lexgrog"), "needs man-db's lexgrog")
    def test_whatis_line_is_found_by_apropos_split(self):
        # lexgrog reads the NAME line as mandb indexes it for apropos.
        line = subprocess.run(["lexgrog", PAGE], check=True, stdout=subprocess.PIPE,
                              text=True).stdout
        self.assertRegex(line, r'"arcut - [^"]*\bsplit\b')

    def test_usage_on_a_single_argument_told(self):
        self.assertRegex(rendered("ARGUMENTS"), r"single --help or --version, arcut prints its usage")


if __name__ == "__main__":
    unittest.main()
