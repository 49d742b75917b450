#pragma once

#include <cerrno>

namespace arcut {

// Puts errno back as it was when the scope ends. A host query that is not
// part of the program's own input and output must not leave its number
// behind: a fatal report names the last failure of those.
class ErrnoRestorer {
public:
    ErrnoRestorer() : saved_(errno) {}
    ~ErrnoRestorer() {
        if (!kept_) errno = saved_;
    }
    ErrnoRestorer(const ErrnoRestorer&) = delete;
    ErrnoRestorer& operator=(const ErrnoRestorer&) = delete;

    // The scope's own failure stays in errno, for the report that follows.
    void keep_failure() { kept_ = true; }

private:
    int saved_;
    bool kept_ = false;
};

}  // namespace arcut
