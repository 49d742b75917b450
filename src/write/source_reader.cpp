#include "write/source_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/errno_guard.h"
#include "platform/file_io.h"

namespace arcut {

namespace {

// What a read that misses the window fetches at least, as a stream would.
constexpr size_t READ_AHEAD = 4096;

// Reads n bytes at the offset, fewer at the end of the file. Of them, the
// first needed are asked for now; the rest are read ahead, and a failure
// there is no failure yet: those bytes are read again when they are asked
// for, as a stream's read-ahead would, which stops at a short read.
size_t read_into(SourceReader& in, unsigned char* buffer, size_t n, off_t at, size_t needed) {
    ErrnoGuard guard;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read_at(in.fd, buffer + done, n - done, at + static_cast<off_t>(done));
        if (got <= 0) {
            if (got < 0 && done < needed) {
                in.error = true;
                guard.keep_failure();
            }
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

bool in_window(const SourceReader& in, size_t n) {
    return in.pos >= in.window_at &&
           in.pos + static_cast<off_t>(n) <= in.window_at + static_cast<off_t>(in.window_len);
}

void fill(SourceReader& in, size_t needed, size_t n) {
    in.window_at = in.pos;
    in.window_len = read_into(in, in.window, std::min(n, in.window_size), in.pos, needed);
}

// What the page cache holds of the n bytes at the position, read without
// waiting for the disk; where that is not all of them (or the host cannot
// tell), the source is cold and the caller reads the rest as usual.
size_t read_cached(SourceReader& in, unsigned char* buffer, size_t n) {
    if (in.cold || n == 0) return 0;
    const ErrnoGuard guard;
    const ssize_t got = read_cached_at(in.fd, buffer, n, in.pos);
    if (got < 0 || static_cast<size_t>(got) < n) in.cold = true;
    return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

void lend_window(SourceReader& in, unsigned char* data, size_t size) {
    in.window = data != nullptr ? data : in.own_window.data();
    in.window_size = data != nullptr ? size : SourceReader::WINDOW;
    in.window_len = 0;
}

void prefetch_source(SourceReader& in, size_t n) {
    if (!in_window(in, std::min(n, in.window_size))) fill(in, 0, n);
}

size_t read_source_direct(SourceReader& in, void* buffer, size_t n) {
    unsigned char* to = static_cast<unsigned char*>(buffer);
    size_t got = read_cached(in, to, n);
    got += read_into(in, to + got, n - got, in.pos + static_cast<off_t>(got), n - got);
    in.pos += static_cast<off_t>(got);
    return got;
}

size_t read_source(SourceReader& in, void* buffer, size_t n) {
    if (n > in.window_size) return read_source_direct(in, buffer, n);
    if (!in_window(in, n)) fill(in, n, std::max(n, READ_AHEAD));
    const off_t from = in.pos - in.window_at;
    const size_t got = from >= 0 && static_cast<size_t>(from) < in.window_len
                           ? std::min(n, in.window_len - static_cast<size_t>(from))
                           : 0;
    if (got > 0) std::memcpy(buffer, in.window + from, got);
    in.pos += static_cast<off_t>(got);
    return got;
}

}  // namespace arcut
