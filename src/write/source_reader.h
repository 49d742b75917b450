#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace arcut {

// The source as the writing phase reads it: at explicit offsets on the
// stream's descriptor, through a window of its own. Members come in size
// order, not in source order, and a stream would spend a system call on
// every repositioning. It keeps a stream's meaning: a position that may lie
// past the end, and an error indicator that a failed read sets.
class SourceReader {
public:
    static constexpr size_t WINDOW = 32768;
    class WindowLoan;

    explicit SourceReader(int descriptor) : fd_(descriptor) {}
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    int fd() const { return fd_; }
    off_t pos() const { return pos_; }
    bool failed() const { return error_; }
    // Whether a read had to wait for the disk.
    bool cold() const { return cold_; }
    size_t window_size() const { return window_size_; }

    void seek(uint32_t offset) { pos_ = offset; }
    void skip(off_t distance) { pos_ += distance; }

    // Both read up to n bytes at the position and move past them; fewer only
    // at the end of the file or on a read error, which also sets the error
    // indicator. read_direct reads straight into buffer, past the window;
    // until one of its reads finds the source not all in the page cache (and
    // marks it cold), each first asks for what the cache holds without
    // waiting.
    size_t read_next(void* buffer, size_t n);
    size_t read_direct(void* buffer, size_t n);

    // Brings the next n bytes (as many as the window holds) into the window
    // with one read, for a block that is about to be read in pieces.
    void prefetch(size_t n);

    // Reads through buffer as its window while the loan lives; buffer must
    // stay untouched meanwhile. Its end gives the reader its own window back.
    [[nodiscard]] WindowLoan lend_window(std::span<unsigned char> buffer);

private:
    size_t read_into(unsigned char* buffer, size_t n, off_t at, size_t needed);
    bool in_window(size_t n) const;
    void fill(size_t needed, size_t n);
    void use_window(unsigned char* window, size_t size);

    std::array<unsigned char, WINDOW> own_window_;
    int fd_ = -1;
    off_t pos_ = 0;
    bool error_ = false;
    bool cold_ = false;
    unsigned char* window_ = own_window_.data();  // its own, or one lent for a while
    size_t window_size_ = WINDOW;
    off_t window_at_ = 0;
    size_t window_len_ = 0;
};

// A buffer lent to the reader as its window, from lend_window to its end.
class SourceReader::WindowLoan {
public:
    ~WindowLoan() { in_.use_window(in_.own_window_.data(), WINDOW); }
    WindowLoan(const WindowLoan&) = delete;
    WindowLoan& operator=(const WindowLoan&) = delete;

private:
    friend class SourceReader;
    explicit WindowLoan(SourceReader& in) : in_(in) {}
    SourceReader& in_;
};

inline SourceReader::WindowLoan SourceReader::lend_window(std::span<unsigned char> buffer) {
    use_window(buffer.data(), buffer.size());
    return WindowLoan(*this);
}

}  // namespace arcut
