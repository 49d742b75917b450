/*
 * Cuts paths by their text alone, without asking the file system; the other functions build on
 * path_words, so all agree where the last component starts.
 */
#include "platform/dos_path.h"

namespace arcut {

PathWords path_words(std::string_view path) {
    PathWords w;
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    w.dir = path.substr(0, start);
    w.base = path.substr(start);
    const size_t dot = w.base.rfind('.');
    // Without a dot, npos as the length keeps the whole base; "a.tar.gz" gives "a.tar" and ".gz".
    w.stem = w.base.substr(0, dot);
    if (dot != std::string::npos) w.ext = w.base.substr(dot);
    return w;
}

DosPath split_path(std::string_view path) {
    const PathWords w = path_words(path);
    // Otherwise the last dot would cut ".." into "." and ".".
    if (w.base == "." || w.base == "..") return {std::string(path) + "/", "", ""};
    return {w.dir, w.stem.substr(0, DOS_NAME_MAX), w.ext.substr(0, 4)};  // the dot and three
}

std::string upper_last_component(std::string_view path) {
    std::string result(path);
    for (size_t i = path_words(path).dir.size(); i < result.size(); ++i) {
        // Compared by range, so no locale matters and UTF-8 bytes stay.
        if (result[i] >= 'a' && result[i] <= 'z')
            result[i] = static_cast<char>(result[i] - 'a' + 'A');
    }
    return result;
}

}  // namespace arcut
