#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace arcut {

// The source as the writing phase reads it: at explicit offsets on the
// stream's descriptor, through a window of its own. Members come in size
// order, not in source order, and a stream would spend a system call on
// every repositioning. It keeps a stream's meaning: a position that may lie
// past the end, and an error indicator that a failed read sets.
struct SourceReader {
    static constexpr size_t WINDOW = 32768;

    std::array<unsigned char, WINDOW> own_window;
    int fd = -1;
    off_t pos = 0;
    bool error = false;
    bool cold = false;                          // a read had to wait for the disk
    unsigned char* window = own_window.data();  // its own, or one lent for a while
    size_t window_size = WINDOW;
    off_t window_at = 0;
    size_t window_len = 0;

    explicit SourceReader(int descriptor) : fd(descriptor) {}
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;
};

// Reads through the given buffer as its window from now on, which must stay
// untouched meanwhile, or through its own again when data is null.
void lend_window(SourceReader& in, unsigned char* data, size_t size);

inline void seek_source(SourceReader& in, uint32_t offset) { in.pos = offset; }
inline void skip_source(SourceReader& in, long distance) { in.pos += distance; }

// Reads up to n bytes at the position and moves past them; fewer only at the
// end of the file or on a read error, which also sets the error indicator.
size_t read_source(SourceReader& in, void* buffer, size_t n);

// Reads up to n bytes at the position straight into buffer, past the
// window, and moves past them; fewer only at the end of the file or on a read
// error, which also sets the error indicator. Until one of these reads finds
// the source not all in the page cache (and sets cold), each first asks for
// what the cache holds without waiting.
size_t read_source_direct(SourceReader& in, void* buffer, size_t n);

// Brings the next n bytes (as many as the window holds) into the window with
// one read, for a block that is about to be read in pieces.
void prefetch_source(SourceReader& in, size_t n);

}  // namespace arcut
