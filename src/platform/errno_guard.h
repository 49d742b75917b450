#pragma once

#include <cerrno>

namespace arcut {

// Puts errno back as it was when the guard was made: host queries that are
// not the program's own input and output must not change the error that a
// fatal report names. Safe in a signal handler.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved_;
};

}  // namespace arcut
