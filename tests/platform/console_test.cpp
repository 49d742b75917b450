#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace arcut {
namespace {

// Member names come from the archive: nothing in them may reach the terminal
// as a control byte, and each shown character stands for one byte.
TEST(Printable, ShowsOnlyPrintableAscii) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"docs/readme.txt", "docs/readme.txt"},
        {" !~", " !~"},               // both ends of the printable range
        {"\x1b[2J.txt", "?[2J.txt"},  // a screen clear sent by a name
        {"a\tb\nc\rd\be", "a?b?c?d?e"},
        {"\x1f\x7f\x80\xff", "????"},  // below 0x20, DEL, and high bytes
        {"caf\xc3\xa9", "caf??"},      // one '?' per byte, not per character
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(printable(name.c_str()), shown);
    }
}

// Paths may be spelt in the user's own encoding: only control bytes go.
TEST(PrintablePath, HidesControlBytesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"dir/MONTH1.ZIP", "dir/MONTH1.ZIP"},
        {"X\x1b]0;T\x07\x1b[2J.ZIP", "X?]0;T??[2J.ZIP"},
        {"a\tb\nc\x7f\x1f ~", "a?b?c?? ~"},
        {"caf\xc3\xa9/\x80\xff", "caf\xc3\xa9/\x80\xff"},
    };
    for (const auto& [path, shown] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(printable_path(path), shown);
    }
}

}  // namespace
}  // namespace arcut
