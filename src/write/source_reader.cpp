#include "write/source_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace arcut {

namespace {

// What a read that misses the window fetches at least, as a stream would.
constexpr size_t READ_AHEAD = 4096;

// Reads n bytes at the offset, fewer at the end of the file. Of them, the
// first needed are asked for now; the rest are read ahead, and a failure
// there is no failure yet: those bytes are read again when they are asked
// for, as a stream's read-ahead would, which stops at a short read.
size_t read_at(SourceReader& in, unsigned char* buffer, size_t n, off_t at, size_t needed) {
    size_t done = 0;
    while (done < n) {
        const int saved = errno;
        const ssize_t got = pread(in.fd, buffer + done, n - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0 && done < needed) in.error = true;
            if (got < 0 && done >= needed) errno = saved;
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
    in.window_len =
        read_at(in, in.window.data(), std::min(n, SourceReader::WINDOW), in.pos, needed);
}

}  // namespace

void prefetch_source(SourceReader& in, size_t n) {
    if (!in_window(in, std::min(n, SourceReader::WINDOW))) fill(in, 0, n);
}

size_t read_source(SourceReader& in, void* buffer, size_t n) {
    if (n > SourceReader::WINDOW) {
        const size_t got = read_at(in, static_cast<unsigned char*>(buffer), n, in.pos, n);
        in.pos += static_cast<off_t>(got);
        return got;
    }
    if (!in_window(in, n)) fill(in, n, std::max(n, READ_AHEAD));
    const off_t from = in.pos - in.window_at;
    const size_t got = from >= 0 && static_cast<size_t>(from) < in.window_len
                           ? std::min(n, in.window_len - static_cast<size_t>(from))
                           : 0;
    if (got > 0) std::memcpy(buffer, in.window.data() + from, got);
    in.pos += static_cast<off_t>(got);
    return got;
}

}  // namespace arcut
