#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arcut {

// Offsets and sizes are of 64 bits on every host (_FILE_OFFSET_BITS=64 from
// the build), so that a 32-bit build cuts what a 64-bit one does.
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with large-file support");

// The host's calls on files and descriptors, for the folders above: each is
// the host's own call, made again while a handled signal interrupts it, and
// fails as the host's does (-1 or false, with errno set).

// Runs call again for as long as it fails with EINTR, with errno put back
// before each new try: a call that then succeeds leaves errno as it found it.
template <class Call>
auto retry_interrupted(Call call) {
    const int before = errno;
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
        errno = before;
    }
}

// For a call whose failure leaves nothing to do: its result is dropped on
// purpose, which a cast to void does not say to warn_unused_result.
template <class T>
void ignore_result(const T&) {}

ssize_t read_at(int fd, void* buffer, size_t n, off_t at);
ssize_t write_at(int fd, const void* buffer, size_t n, off_t at);

// Writes all n bytes at the descriptor's offset, past any stream, a short
// write going on from where it stopped; stops at the first error, with
// nothing left to tell it with. Safe in a signal handler.
void write_all(int fd, const void* bytes, size_t n);

// The status of an open file (fstat), of what a path names through symbolic
// links (stat), and of the path's own entry (lstat).
bool status_of(int fd, struct stat& st);
bool status_of(const char* path, struct stat& st);
bool entry_status_of(const char* path, struct stat& st);

// Hints, and queries of the program's own, which leave errno as it was.

// As read_at, but only what the page cache holds, without waiting for the
// disk (preadv2 with RWF_NOWAIT): fewer bytes, or -1, where the cache holds
// less or the host has no such read; the caller then reads as usual.
ssize_t read_cached_at(int fd, void* buffer, size_t n, off_t at);

// Copies up to n bytes from one file to another in the kernel
// (copy_file_range), at the given offsets; neither descriptor's offset moves.
// -1 where the kernel does not copy them (another file system, a build
// without the call: KERNEL_COPIES false); the caller then copies them itself.
ssize_t copy_in_kernel(int from_fd, off_t from, int to_fd, off_t to, size_t n);
inline constexpr bool KERNEL_COPIES = ARCUT_HAVE_COPY_FILE_RANGE != 0;

// Reads up to n bytes from the file's start, as many as it holds.
size_t read_start(int fd, void* buffer, size_t n);
// Whether the path names an entry, even a dangling link (lstat).
bool entry_exists(const char* path);
// Whether the path names a directory, through symbolic links.
bool is_directory(const char* path);
// The length of the regular file open as fd; -1 for another or unknown.
off_t regular_length(int fd);
// The names in a directory ("" for the current one), "." and ".." left out;
// false, with nothing listed, when it cannot be read.
bool directory_names(const std::string& dir, std::vector<std::string>& names);

// Allocates the disk blocks of a file about to be written to the given
// length, without changing its size, so that the file system allocates once
// instead of page by page. Where the host cannot, or the length passes the
// file-size limit, nothing happens: the writes meet what they would have met.
void preallocate(int fd, uint64_t length);
// Gives back what preallocate reserved past the file's present end, for a
// file that stops short of its planned length. Safe in a signal handler.
void release_preallocation(int fd);

// Tells the kernel that the bytes from offset on will be read soon, so that
// it reads them in the background.
void advise_read_ahead(int fd, uint64_t offset, uint64_t length);

}  // namespace arcut
