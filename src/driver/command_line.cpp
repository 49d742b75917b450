/*
 * Turns the argument vector into an Arguments value and tells the user what in it may not have
 * been meant. parse_arguments takes the last argument as the size, and read_size tries it as a
 * keyword before reading it as a number. Parsing prints nothing: it records flags and texts, from
 * which tell_argument_notes later makes its lines, so it has to be given the value parse_arguments
 * returned.
 */
#include "driver/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/file_io.h"
#include "write/own_lines.h"

namespace arcut {

namespace {

// The free space of each formatted floppy.
// clang-format off
constexpr struct {
    const char* text;
    uint32_t bytes;
} KEYWORDS[] = {
    {"1.44M", 1457664}, {"1.44m", 1457664}, {"1.4M", 1457664}, {"1.4m", 1457664},
    {"720K", 730112},   {"720k", 730112},   {"1.2M", 1213952}, {"1.2m", 1213952},
    {"360K", 362496},   {"360k", 362496},
};
// clang-format on

}  // namespace

SizeRead read_size(const char* text) {
    // Keywords go first and must match whole, since the number reading stops at the point: "1.44M"
    // gives 1457664 here, but "1.44MB" is no keyword and becomes 1 with more set.
    for (const auto& keyword : KEYWORDS)
        if (std::strcmp(text, keyword.text) == 0) return {keyword.bytes, false, false};
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // For "5000000000" the test fails and the result is 4294967295 with cut set. A number too long
    // even for 64 bits comes back from strtoull as its maximum and takes the same way.
    if (value <= UINT32_MAX) return {static_cast<uint32_t>(value), false, *end != '\0'};
    errno = ERANGE;
    return {UINT32_MAX, true, *end != '\0'};
}

Arguments parse_arguments(int argc, const char* const* argv) {
    Arguments args;
    const int n = argc - 1;
    // With fewer than two arguments size_text stays empty, which later keeps the note on a size
    // read as 0 from appearing.
    if (n < 2) return args;
    const char* size = argv[argc - 1];
    args.size_text = size;
    // Read as a 32-bit number, with its ERANGE, whatever the width of long
    // here: a later fatal report names the last failure of a conversion.
    const long long value = std::strtoll(size, nullptr, 10);
    // Sets errno only and refuses nothing: 3000000000 is past INT32_MAX, yet read_size below still
    // takes it in full.
    if (value > INT32_MAX || value < INT32_MIN) errno = ERANGE;
    // The sign has to be settled before read_size, because strtoull accepts a minus and wraps:
    // "-5" would become 18446744073709551611 and then be cut to 4294967295.
    if (value < 0) {
        args.action = Arguments::Action::invalid_size;
        return args;
    }
    const SizeRead read = read_size(size);
    args.MaxSize = read.bytes;
    args.size_cut = read.cut;
    // Both "0" and "abc" end here with the action still usage. size_with_unit is not set yet, so
    // "abc" gets the note on a size read as 0 and no second one.
    if (args.MaxSize == 0) return args;
    args.action = Arguments::Action::run;
    args.source = argv[1];
    if (n == 3) args.target_prefix = argv[2];
    args.size_with_unit = read.more;
    // For "a.zip x y 720K" n is 4 and ignored becomes x and y; the end of the range leaves out the
    // size. target_prefix stays unset, so neither word is used as a prefix.
    if (n >= 4) args.ignored.assign(argv + 2, argv + argc - 1);
    return args;
}

void tell_argument_notes(const Arguments& args) {
    if (args.action == Arguments::Action::usage && args.size_text)
        tell_of(PathLine::size_read_as_zero, *args.size_text);
    if (args.size_cut) tell_of(PathLine::size_cut, *args.size_text);
    if (args.size_with_unit) tell_of(PathLine::size_with_unit, *args.size_text, args.MaxSize);
    if (!args.ignored.empty()) tell_ignored(args.ignored);
    // The notes below read the prefix, which is set for exactly three arguments; this return also
    // guards the dereference.
    if (args.action != Arguments::Action::run || !args.target_prefix) return;
    const std::string& prefix = *args.target_prefix;
    if (prefix.starts_with('-')) tell_of(PathLine::prefix_is_no_option, prefix);
    // The subfiles go into the TargetPrefix's directory part, so a folder
    // named without its final '/' begins their names beside it, where cp and
    // mv would write into it. "." and ".." name the folder itself.
    if (!prefix.empty() && prefix.back() != '/' && split_path(prefix).dir != prefix + "/" &&
        is_directory(prefix.c_str()))
        tell_of(PathLine::prefix_is_a_folder, prefix);
}

void print_usage() {
    static const char* const lines[] = {
        "",
        "ARCUT 2.5            Archive Cutter for LZH, ARJ and ZIP            1-18-94",
        "Written by the arcut developers; members are copied, never recompressed.",
        "",
        "  This utility program will take an archive file (ZIP/LZH/ARJ) and break it",
        "up into smaller volumes.  You may specify the size of these smaller files.",
        "This is handy for backing up a large archive to a number of floppy",
        "diskettes.  The original file is left intact.  Each of the smaller files",
        "will be readable by the original archive program.  This program will work",
        "with archives created with LHA.EXE v2.13, ARJ.EXE v2.41, and PKZIP v2.04g. ",
        "",
        "Syntax:   ARCUT   SourceFile   [TargetPrefix]   MaxSize",
        "",
        "         SourceFile  = name of the archive to be broken up.",
        "       TargetPrefix  = the prefix of the files to be created.",
        "                     = default prefix is source name.",
        "             MaxSize = maximum size(in bytes) of each output file.",
        "                     = also accepts size: 1.44M, 720K, 1.2M, or 360K",
        "Examples:  ARCUT month.lzh day 720K  or  ARCUT month c:\\archive 1.44M",
        "       The first command would split up the file MONTH.LZH into smaller",
        "       files called: DAY1.LZH, DAY2.LZH, DAY3.LZH, DAY4.LZH... Each file",
        "       will be small enough to fit on a 720K floppy disk.",
    };
    for (const char* line : lines) std::printf("%s\n", line);
}

}  // namespace arcut
