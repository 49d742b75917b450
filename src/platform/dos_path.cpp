/*
 * Works on paths as text alone, without asking the file system. Splitting and upper-casing find
 * the last component through one helper, so they agree on where the directory ends.
 */
#include "platform/dos_path.h"

namespace arcut {

namespace {

std::string_view last_component(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DosPath split_path(std::string_view path) {
    DosPath parts;
    std::string_view last = last_component(path);
    // The '/' stays with the directory: "a/b.c" gives "a/", and a path that ends in '/' is all
    // directory, with name and extension empty.
    std::string_view dir = path.substr(0, path.size() - last.size());
    if (last == "." || last == "..") {
        // A bare "." or ".." names a directory, not a file called "" with an extension.
        parts.dir = std::string(path) + "/";
        return parts;
    }
    parts.dir = std::string(dir);
    const size_t dot = last.rfind('.');
    std::string_view name = dot == std::string_view::npos ? last : last.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
    // Longer parts are cut, not refused: "longfilename.text" gives "longfile" and ".tex", so
    // merging the parts need not give the path back.
    parts.name = std::string(name.substr(0, DOS_NAME_MAX));
    parts.ext = std::string(ext.substr(0, DOS_EXT_MAX));
    return parts;
}

std::string merge_path(const std::string& drive, const std::string& dir, const std::string& name,
                       const std::string& ext) {
    std::string path = drive;
    if (!dir.empty()) {
        path += dir;
        if (dir.back() != '/') path += '/';
    }
    return path + name + ext;
}

std::string upper_last_component(std::string_view path) {
    std::string result(path);
    const size_t start = path.size() - last_component(path).size();
    for (size_t i = start; i < result.size(); ++i) {
        if (result[i] >= 'a' && result[i] <= 'z')
            result[i] = static_cast<char>(result[i] - 'a' + 'A');
    }
    return result;
}

}  // namespace arcut
