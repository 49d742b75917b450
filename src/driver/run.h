#pragma once

namespace arcut {

// One whole run of the program; returns its exit code. A failed CHECK ends
// it through the fatal handler instead.
int run(int argc, const char* const* argv);

}  // namespace arcut
