#include "write/source_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"

namespace arcut {

// Reads n bytes at the offset, fewer at the end of the file. Of them, the
// first needed are asked for now; the rest are read ahead, and a failure
// there is no failure yet: those bytes are read again when they are asked
// for, as a stream's read-ahead would, which stops at a short read.
size_t SourceReader::read_into(unsigned char* buffer, size_t n, off_t at, size_t needed) {
    ErrnoRestorer guard;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read_at(fd_, buffer + done, n - done, at + static_cast<off_t>(done));
        if (got <= 0) {
            if (got < 0 && done < needed) {
                error_ = true;
                guard.keep_failure();
            }
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

bool SourceReader::in_window(size_t n) const {
    return pos_ >= window_at_ &&
           pos_ + static_cast<off_t>(n) <= window_at_ + static_cast<off_t>(window_len_);
}

void SourceReader::fill(size_t needed, size_t n) {
    window_at_ = pos_;
    window_len_ = read_into(window_.data(), std::min(n, window_.size()), pos_, needed);
}

void SourceReader::use_window(std::span<unsigned char> window) {
    window_ = window;
    window_len_ = 0;
}

void SourceReader::prefetch(size_t n) {
    if (!in_window(std::min(n, window_.size()))) fill(0, n);
}

size_t SourceReader::read_direct(void* buffer, size_t n) {
    unsigned char* to = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    if (!cold_ && n != 0) {
        const ssize_t cached = read_cached_at(fd_, to, n, pos_);
        if (cached < 0 || static_cast<size_t>(cached) < n) cold_ = true;
        if (cached > 0) got = static_cast<size_t>(cached);
    }
    got += read_into(to + got, n - got, pos_ + static_cast<off_t>(got), n - got);
    pos_ += static_cast<off_t>(got);
    return got;
}

size_t SourceReader::read_next(void* buffer, size_t n) {
    if (n > window_.size()) return read_direct(buffer, n);
    // A read that misses the window fetches at least a page, as a stream would.
    if (!in_window(n)) fill(n, std::max<size_t>(n, 4096));
    const auto from = static_cast<size_t>(pos_ - window_at_);  // within the window now
    const size_t got = std::min(n, window_len_ - from);
    if (got > 0) std::memcpy(buffer, window_.data() + from, got);
    pos_ += static_cast<off_t>(got);
    return got;
}

}  // namespace arcut
