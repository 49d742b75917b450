#pragma once

#include <string>

namespace arcut {

// State of the naming of the subfiles, from the first to the last.
struct WriteState {
    std::string prefix;  // fixed once, as are width and base
    int width = 1;       // digits of every subfile number
    std::string base;    // directory and prefix
    bool overwrite_all = false;
    std::string temp;  // the current subfile's path
};

}  // namespace arcut
