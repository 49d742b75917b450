#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "write/member_display.h"

namespace arcut {

constexpr size_t BUF_SIZ = 2048;
constexpr size_t OUTBUF_SIZE = 32760;

// State of the writing phase, from the naming of the subfiles to the last
// byte count.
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
    std::array<unsigned char, BUF_SIZ> buffer{};
    std::unique_ptr<char[]> outbuf = std::make_unique<char[]>(OUTBUF_SIZE);

    // Member blocks gather in the copy paths' own buffer in place of the
    // stream's (block_copy.h). While gathering, the gathered bytes end the
    // subfile and the stream holds none; it is put behind them when it takes
    // over again.
    bool gathering = false;
    off_t gather_at = 0;  // subfile offset of the first gathered byte
    size_t gathered = 0;
};

}  // namespace arcut
