#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace arcut {

// What the arguments ask for: ARCUT SourceFile [TargetPrefix] MaxSize.
struct Arguments {
    enum class Action { usage, invalid_size, run };
    Action action = Action::usage;
    uint32_t MaxSize = 0;
    std::string source;
    std::optional<std::string> target_prefix;  // only with exactly three arguments
    // What a user may not have meant, for a run that goes on to a cut: the
    // size text when its digits are followed by more and it is no keyword,
    // and the arguments between the first and the last when there are four
    // or more.
    std::optional<std::string> size_with_unit;
    std::vector<std::string> ignored;
    // The size text, when one was given, and whether it was more than
    // 4294967295 and so read as that.
    std::optional<std::string> size_text;
    bool size_cut = false;
};

Arguments parse_arguments(int argc, const char* const* argv);

// A size keyword's value, or the text's leading digits read as an unsigned
// decimal number, cut to 4294967295 (with ERANGE); 0 without any. Whether it
// was cut, and whether more follows the digits of a size that is no keyword.
struct SizeRead {
    uint32_t bytes;
    bool cut, more;
};
SizeRead read_size(const char* text);

void print_usage();

// Tells, on the standard error, what size_with_unit, ignored and size_cut
// hold, and for a usage shown because the size read as 0, how it was read;
// for a run, a TargetPrefix that looks like an option, and one that names a
// folder without its final '/', where the subfiles go beside the folder.
void tell_argument_notes(const Arguments& args);

}  // namespace arcut
