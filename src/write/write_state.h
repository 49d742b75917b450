#pragma once

#include <cstdint>
#include <string>

#include "write/member_display.h"

namespace arcut {

// State of the writing phase, from the naming of the subfiles to the last
// byte count; the bytes themselves go through the Subfile (subfile.h).
struct WriteState {
    // naming, fixed once
    std::string prefix;
    int width = 1;     // digits of every subfile number
    std::string base;  // drive, directory and prefix
    bool warned = false;
    bool overwrite_all = false;
    std::string temp;  // path of the current subfile

    // the member's name on the subfile's line
    MemberDisplay display;

    // copying
    uint32_t outpos = 0;  // bytes written to the current subfile
};

}  // namespace arcut
