/*
 * Turns paths into words for a shell command line, takes them apart, and looks up names in the
 * file system. shell_word picks the plainest spelling that will do: bare, then single-quoted, then
 * a mix of quoted and escaped runs whose bounds come from path_piece. The two functions that ask
 * the file system put errno back when they return.
 */
#include "platform/shell_words.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"
#include "platform/printable.h"

namespace arcut {

namespace {

bool bare(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("._-+,:=@%/", c) != nullptr;
        if (!safe) return false;
    }
    return true;
}

void append_quoted(std::string& word, std::string_view text) {
    word += '\'';
    for (const char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
}

// In $'...', so that the shell reads the bytes back and none of them
// reaches the screen as it is.
void append_escaped(std::string& word, std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    word += "$'";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\n') {
            word += "\\n";
        } else {
            word += "\\x";
            // High half first: the byte 0x1B becomes \x1B, always two digits.
            word += hex[b >> 4];
            word += hex[b & 0xF];
        }
    }
    word += '\'';
}

// Runs of pieces that show as themselves in single quotes, the others
// escaped; each $'...' ends after its last escape, so that no hex digit
// after it is read as part of one.
std::string escaped_word(std::string_view path) {
    std::string word;
    for (size_t i = 0; i < path.size();) {
        const bool as_itself = path_piece(path, i).as_itself;
        size_t end = i;
        // The first piece always matches, so each run moves i forward. A newline between a and b
        // gives three runs: 'a'$'\n''b'.
        while (end < path.size()) {
            const PathPiece piece = path_piece(path, end);
            if (piece.as_itself != as_itself) break;
            end += piece.length;
        }
        if (as_itself)
            append_quoted(word, path.substr(i, end - i));
        else
            append_escaped(word, path.substr(i, end - i));
        i = end;
    }
    return word;
}

}  // namespace

std::string shell_word(std::string_view path) {
    std::string word(path);
    // Done before the bare test, which accepts '-': "-x" becomes "./-x" and needs no quotes.
    if (word.starts_with('-')) word.insert(0, "./");
    if (bare(word)) return word;
    // Any change by printable_path means a piece that must not be shown raw, which single quotes
    // would leave as it is.
    if (printable_path(word) != word) return escaped_word(word);
    std::string quoted;
    append_quoted(quoted, word);
    return quoted;
}

PathWords path_words(std::string_view path) {
    PathWords w;
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    w.dir = path.substr(0, start);
    w.base = path.substr(start);
    const size_t dot = w.base.rfind('.');
    w.stem = w.base.substr(0, dot);
    // "a.tar.gz" has the stem "a.tar" and the extension ".gz"; ".rc" has an empty stem and is all
    // extension.
    if (dot != std::string::npos) w.ext = w.base.substr(dot);
    return w;
}

std::string unused_path(std::string_view base, std::string_view ext) {
    // Finding a free name means a failed lookup, which sets errno.
    const ErrnoRestorer keep;
    std::string path;
    for (int n = 1; n <= 99; ++n) {
        path.assign(base);
        if (n > 1) path += std::to_string(n);
        path += ext;
        struct stat st;
        if (!entry_status_of(path.c_str(), st)) break;
    }
    return path;
}

bool directory_names(const std::string& dir, std::vector<std::string>& names) {
    const ErrnoRestorer keep;
    // An empty dir, as path_words gives for a path without '/', stands for the current directory.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

}  // namespace arcut
