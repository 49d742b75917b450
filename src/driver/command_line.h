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
    std::optional<std::string> size_text;      // when one was given
    bool size_cut = false;                     // past 4294967295, and so read as that
    // What a user may not have meant, in a run: digits and more that are no
    // keyword; the arguments between the first and the last of four or more.
    bool size_with_unit = false;
    std::vector<std::string> ignored;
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

// Tells on the standard error what the arguments hold that a user may not
// have meant: for a usage, a size read as 0; for a run, also a TargetPrefix
// that looks like an option or names a folder without its final '/'.
void tell_argument_notes(const Arguments& args);

}  // namespace arcut
