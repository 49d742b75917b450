#include "platform/printable.h"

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
        {"\xc2\x9b", "??"},            // a C1 control in UTF-8 too
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(printable(name.c_str()), shown);
    }
}

// A path is read as UTF-8: its characters pass, also those whose bytes lie
// in 0x80-0x9F, while no C1 control reaches the terminal, neither encoded
// nor as a raw byte, nor through a form that only a lenient decoder takes.
TEST(PrintablePath, PassesUtf8ButNoControl) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"dir/MONTH1.ZIP", "dir/MONTH1.ZIP"},
        {"X\x1b]0;T\x07\x1b[2J.ZIP", "X?]0;T??[2J.ZIP"},
        {"a\tb\nc\x7f\x1f ~", "a?b?c?? ~"},
        // characters with a continuation byte in 0x80-0x9F
        {"\xc4\x9b/\xc4\x9f/\xd1\x80/\xe4\xb8\x80", "\xc4\x9b/\xc4\x9f/\xd1\x80/\xe4\xb8\x80"},
        {"\xe2\x80\x9b\xf0\x9f\x98\x80", "\xe2\x80\x9b\xf0\x9f\x98\x80"},  // U+201B, U+1F600
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // U+0080-U+009F, one '?' each; U+00A0 is no control
        {"a\xc2\x9b"
         "1m",
         "a?1m"},
        {"\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0", "???\xc2\xa0"},
        // raw bytes outside any sequence: 0x80-0x9F go, the rest pass
        {"\x9b"
         "2J",
         "?2J"},
        {"\x80\x9f\xa0\xbf\xc0\xc1\xf5\xff", "??\xa0\xbf\xc0\xc1\xf5\xff"},
        {"\xc4\xc2\x9b", "\xc4?"},  // a lead byte without its continuation
        {"\xe4\x9b\xc4\x9b", "\xe4?\xc4\x9b"},
        // cut short at the end
        {"a\xc4", "a\xc4"},
        {"a\xe4\xb8", "a\xe4\xb8"},
        {"a\xc2", "a\xc2"},
        {"a\xf0\x9f\x98", "a\xf0??"},
        // overlong forms, surrogates, past U+10FFFF: not well-formed
        {"\xc1\x9b", "\xc1?"},
        {"\xc0\x80", "\xc0?"},
        {"\xe0\x82\x9b", "\xe0??"},
        {"\xe0\x9f\xbf\xe0\xa0\x80", "\xe0?\xbf\xe0\xa0\x80"},  // U+0800 is the first
        {"\xf0\x8f\xbf\xbf", "\xf0?\xbf\xbf"},
        {"\xed\xa0\x80\xed\x9f\xbf", "\xed\xa0?\xed\x9f\xbf"},            // U+D800; U+D7FF passes
        {"\xf4\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf4???\xf4\x8f\xbf\xbf"},  // U+10FFFF passes
    };
    for (const auto& [path, shown] : cases) {
        SCOPED_TRACE(::testing::PrintToString(path));
        EXPECT_EQ(printable_path(path), shown);
    }
}

}  // namespace
}  // namespace arcut
