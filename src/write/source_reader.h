#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace arcut {

// The source as the writing phase reads it: at explicit offsets, through a
// window of its own, as members come in size order and a stream would spend
// a system call on every repositioning. It keeps a stream's meaning: a
// position that may lie past the end, and an error indicator.
class SourceReader {
public:
    static constexpr size_t WINDOW = 32768;

    explicit SourceReader(int descriptor) : fd_(descriptor) {}
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    int fd() const { return fd_; }
    off_t pos() const { return pos_; }
    bool failed() const { return error_; }
    // Whether a read had to wait for the disk.
    bool cold() const { return cold_; }
    size_t window_size() const { return window_.size(); }

    void seek(uint32_t offset) { pos_ = offset; }
    void skip(off_t distance) { pos_ += distance; }

    // Both read up to n bytes at the position and move past them; fewer only
    // at the end of the file or on a read error, which sets the error
    // indicator. read_direct reads past the window; until the source shows
    // cold, each first takes what the page cache holds without waiting.
    size_t read_next(void* buffer, size_t n);
    size_t read_direct(void* buffer, size_t n);

    // Brings the next n bytes (as many as the window holds) into the window
    // with one read, for a block that is about to be read in pieces.
    void prefetch(size_t n);

    // While it lives, the reader reads through the lent buffer as its window;
    // the buffer must stay untouched meanwhile.
    class [[nodiscard]] WindowLoan {
    public:
        WindowLoan(SourceReader& in, std::span<unsigned char> buffer) : in_(in) {
            in.use_window(buffer);
        }
        ~WindowLoan() { in_.use_window(in_.own_window_); }
        WindowLoan(const WindowLoan&) = delete;
        WindowLoan& operator=(const WindowLoan&) = delete;

    private:
        SourceReader& in_;
    };

private:
    size_t read_into(unsigned char* buffer, size_t n, off_t at, size_t needed);
    bool in_window(size_t n) const;
    void fill(size_t needed, size_t n);
    void use_window(std::span<unsigned char> window);

    std::array<unsigned char, WINDOW> own_window_;
    int fd_ = -1;
    off_t pos_ = 0;
    bool error_ = false;
    bool cold_ = false;
    std::span<unsigned char> window_ = own_window_;  // its own, or one lent for a while
    off_t window_at_ = 0;
    size_t window_len_ = 0;
};

}  // namespace arcut
