#pragma once

#include <string>

namespace arcut {

// State of the naming of the subfiles, from the first to the last; the
// bytes and their count go through the Subfile (subfile.h), the line on the
// screen through the ProgressLine (progress_line.h).
struct WriteState {
    // fixed once
    std::string prefix;
    int width = 1;     // digits of every subfile number
    std::string base;  // drive, directory and prefix
    bool overwrite_all = false;
    std::string temp;  // the current subfile's path
};

}  // namespace arcut
