"""Bash completion, called the way bash calls it: the function with
COMP_WORDS and COMP_CWORD set, in a folder of archives and other files."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "completion", "arcut")


class Completion(clitest.WorkDirTest):
    def setUp(self):
        super().setUp()
        for name in ("month.lzh", "BACKUP.ARJ", "photos.Zip", "notes.txt", "month.txt",
                     "sub/inner.zip", "sub/inner.doc"):
            os.makedirs(os.path.dirname(os.path.join(self.work, name)), exist_ok=True)
            open(os.path.join(self.work, name), "w").close()
        os.mkdir(os.path.join(self.work, "media"))

    def complete(self, *words):
        """The offers for the last word of `arcut WORDS...`."""
        script = ('source "$1"; shift; COMP_WORDS=(arcut "$@"); COMP_CWORD=$#; _arcut; '
                  'printf "%s\\n" "${COMPREPLY[@]}"; complete -p arcut')
        proc = subprocess.run(["bash", "-c", script, "bash", SCRIPT, *words], cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, check=True)
        lines = proc.stdout.splitlines()
        self.assertEqual(lines[-1], "complete -o filenames -F _arcut arcut")
        return sorted(line for line in lines[:-1] if line)

    def test_source_offers_archives_in_any_case_and_directories(self):
        cases = [
            ("", ["BACKUP.ARJ", "media", "month.lzh", "photos.Zip", "sub"]),
            ("m", ["media", "month.lzh"]),
            ("sub/", ["sub/inner.zip"]),
            ("notes", []),
        ]
        for word, offers in cases:
            with self.subTest(word=word):
                self.assertEqual(self.complete(word), offers)

    def test_later_words_offer_size_keywords_and_directories(self):
        cases = [
            (("month.lzh", ""), ["1.2M", "1.44M", "1.4M", "360K", "720K", "media", "sub"]),
            (("month.lzh", "1.4"), ["1.44M", "1.4M"]),
            (("month.lzh", "720k"), ["720k"]),
            (("month.lzh", "me"), ["media"]),
            (("month.lzh", "day", "3"), ["360K"]),
            (("month.lzh", "day", "1.4m"), ["1.4m"]),
        ]
        for words, offers in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), offers)


if __name__ == "__main__":
    unittest.main()
