#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace arcut {

// What the arguments ask for: ARCUT SourceFile [TargetPrefix] MaxSize.
struct Arguments {
    enum class Action { usage, invalid_size, run };
    Action action = Action::usage;
    uint32_t MaxSize = 0;
    std::string source;
    std::optional<std::string> target_prefix;  // only with exactly three arguments
};

Arguments parse_arguments(int argc, const char* const* argv);

// A size keyword's value, or the text read as an unsigned decimal number,
// limited to 4294967295; 0 when it has no leading digits.
uint32_t size_from_text(const char* text);

void print_usage();

}  // namespace arcut
