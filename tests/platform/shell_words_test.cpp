#include "platform/shell_words.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_file.h"

namespace arcut {
namespace {

struct Spelling {
    std::string text;
    WordAs as;
    std::optional<std::string> word;
};

// Names a user's files may carry, each as the remedies spell it.
const Spelling SPELLINGS[] = {
    {"", WordAs::bytes, "''"},
    {"dir/MONTH-1.2_x+y,z:w@v%u=t.ZIP", WordAs::path, "dir/MONTH-1.2_x+y,z:w@v%u=t.ZIP"},
    {"in box/old one.zip", WordAs::path, "'in box/old one.zip'"},
    // A leading '=' (zsh's =cat is /usr/bin/cat) and '%' (fish's %self).
    {"=cat", WordAs::bytes, "'=cat'"},
    {"%self", WordAs::path, "'%self'"},
    // A quote and a backslash outside the quotes, as fish reads them too.
    {"Tom's one.zip", WordAs::path, "'Tom'\\''s one.zip'"},
    {"b\\';touch PWNED;#.zip", WordAs::path, "'b'\\\\\\'';touch PWNED;#.zip'"},
    {"'\\", WordAs::bytes, "\\'\\\\"},
    // Wildcards quoted for the shell; for unzip and arj spelt as classes too.
    {"*.zip", WordAs::path, "'*.zip'"},
    {"*.zip", WordAs::pattern, "'[*].zip'"},
    {"a?.arj", WordAs::pattern, "'a[?].arj'"},
    {"[x].zip", WordAs::pattern, "'[[]x].zip'"},
    {"b\\x.arj", WordAs::pattern, "'b['\\\\\\\\']x.arj'"},
    {"-m.dat", WordAs::bytes, "-m.dat"},
    {"-m.dat", WordAs::pattern, "-m.dat"},
    {"-m.dat", WordAs::path, "./-m.dat"},
    {"/abs/-m.dat", WordAs::path, "/abs/-m.dat"},
    // cd looks a plain relative name up in CDPATH.
    {"old-files", WordAs::folder, "./old-files"},
    {"in box/x-files", WordAs::folder, "'./in box/x-files'"},
    {"./x-files", WordAs::folder, "./x-files"},
    {"../in box/x-files", WordAs::folder, "'../in box/x-files'"},
    {"/tmp/x-files", WordAs::folder, "/tmp/x-files"},
    // Characters of UTF-8 pass; bytes that are none, controls, C1 controls
    // and invisible characters go through printf in octal.
    {"caf\xc3\xa9.zip", WordAs::path, "'caf\xc3\xa9.zip'"},
    {"caf\xe9.zip", WordAs::path, "'caf'\"$(printf '\\351')\"'.zip'"},
    {"\x9b"
     "2J\x1b[0m",
     WordAs::bytes, "\"$(printf '\\233')\"'2J'\"$(printf '\\033')\"'[0m'"},
    {"a\xc2\x9b"
     "b",
     WordAs::bytes, "'a'\"$(printf '\\302\\233')\"'b'"},
    {"a\xe2\x80\x8e"
     "b\x7f",
     WordAs::bytes, "'a'\"$(printf '\\342\\200\\216')\"'b'\"$(printf '\\177')\""},
    {"\xed\xa0\x80", WordAs::bytes, "\"$(printf '\\355\\240\\200')\""},  // a surrogate
    // A newline takes the next character along; one at the end cannot be
    // spelt.
    {"nl\nx.zip", WordAs::path, "'nl'\"$(printf '\\012\\170')\"'.zip'"},
    {"a\n\n'b", WordAs::bytes, "'a'\"$(printf '\\012\\012\\047')\"'b'"},
    {"a\n\xe9", WordAs::bytes, "'a'\"$(printf '\\012\\351')\""},
    {"end\n", WordAs::path, std::nullopt},
    {"\n", WordAs::bytes, std::nullopt},
    {"a\t\n", WordAs::bytes, std::nullopt},
};

TEST(ShellWord, SpellsEachName) {
    for (const Spelling& s : SPELLINGS) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(shell_word(s.text, s.as), s.word);
    }
}

// What a shell prints of `printf %s WORD`, or nullopt when it is not here.
// It runs in a scratch folder, so that a word misread runs nothing where
// the tests do.
std::optional<std::string> printed_by(const char* shell, const std::string& word) {
    const test::TempDir scratch;
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const std::string script = "printf %s " + word;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(scratch.path().c_str()) != 0) _exit(126);
        execlp(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            printed.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
    return printed;
}

// Every word is read back as its bytes by each shell a user may paste it
// into; a pattern's by none, since its archiver reads the classes.
TEST(ShellWord, ReadBackByEveryShell) {
    int shells = 0;
    for (const char* shell : {"sh", "bash", "zsh", "ksh", "mksh", "fish"}) {
        if (!printed_by(shell, "ok")) continue;
        ++shells;
        for (const Spelling& s : SPELLINGS) {
            const std::optional<std::string> word = shell_word(s.text, s.as);
            if (!word || s.as == WordAs::pattern) continue;
            SCOPED_TRACE(std::string(shell) + ": " + *word);
            const bool dotted = word->starts_with("./") || word->starts_with("'./");
            const std::string expected =
                dotted && !s.text.starts_with("./") ? "./" + s.text : s.text;
            EXPECT_EQ(printed_by(shell, *word), expected);
        }
    }
    EXPECT_GE(shells, 2);
}

}  // namespace
}  // namespace arcut
