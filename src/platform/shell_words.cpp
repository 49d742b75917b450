#include "platform/shell_words.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/errno_guard.h"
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

}  // namespace

std::string shell_word(std::string_view path) {
    std::string shown = printable_path(path);
    if (shown.starts_with('-')) shown.insert(0, "./");
    if (bare(shown)) return shown;
    std::string word = "'";
    for (const char c : shown) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

PathWords path_words(std::string_view path) {
    PathWords w;
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    w.dir = path.substr(0, start);
    w.base = path.substr(start);
    const size_t dot = w.base.rfind('.');
    w.stem = w.base.substr(0, dot);
    if (dot != std::string::npos) w.ext = w.base.substr(dot);
    return w;
}

std::string unused_path(std::string_view base, std::string_view ext) {
    const ErrnoGuard keep;
    std::string path;
    for (int n = 1; n <= 99; ++n) {
        path.assign(base);
        if (n > 1) path += std::to_string(n);
        path += ext;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) break;
    }
    return path;
}

bool directory_names(const std::string& dir, std::vector<std::string>& names) {
    const ErrnoGuard keep;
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
