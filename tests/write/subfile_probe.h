#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "write/subfile.h"

namespace arcut::test {

// How a test has a block travel. Both give the same bytes; the pieces, always
// through the copy buffer and the stream, are the reference that the tests
// compare the fast path with.
enum class CopyPath { fast, pieces };

// What the tests see and set of a Subfile beyond what the writer uses.
struct SubfileProbe {
    static void copy_block(Subfile& sub, SourceReader& in, uint32_t bcount, CopyPath path) {
        if (path == CopyPath::fast) return sub.copy_block(in, bcount);
        sub.copy_pieces(in, bcount);
    }

    // The subfile offset where its next byte goes, as the disk and the
    // buffers hold it.
    static off_t end(const Subfile& sub) {
        return sub.gathering_ ? sub.gather_at_ + static_cast<off_t>(sub.gathered_)
                              : ftello(sub.sfp_);
    }

    static bool failed(const Subfile& sub) { return std::ferror(sub.sfp_) != 0; }

    // From now on each write goes to the disk at once: for a test in which a
    // failed write must show at the call that meets it.
    static void write_through(Subfile& sub) { std::setvbuf(sub.sfp_, nullptr, _IONBF, 0); }
};

}  // namespace arcut::test
