#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace arcut {

// Offsets and sizes are of 64 bits on every host (_FILE_OFFSET_BITS=64 from
// the build), so that a 32-bit build cuts what a 64-bit one does.
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with large-file support");

// The host's file calls, for the folders above: each made again while a
// handled signal interrupts it, failing as the host's does (-1 or false).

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

// Writes all n bytes at the descriptor's offset, past any stream, going on
// after a short write; stops at the first error, untold. Signal-safe.
void write_all(int fd, const void* bytes, size_t n);

// lstat: the status of the path's own entry.
bool entry_status_of(const char* path, struct stat& st);

// Which file it is, and its size, modification and status change times to
// the nanosecond: a writer can put the modification time back, not the other.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    int64_t ctime_sec = 0;
    long ctime_nsec = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Opens a source archive ("rb") only where the path names a regular file,
// through symbolic links; anything else fails as a missing file does, with
// errno EISDIR for a directory, ESPIPE for a FIFO or socket (it cannot be
// read twice), ENOTSUP for a device. No open blocks. errno is unchanged on
// success; identity, when given, receives the opened file's.
FILE* open_source_file(const char* path, FileIdentity* identity);

// Hints, and queries of the program's own, which leave errno as it was.

// The identity of the file open as fp; false when the host cannot tell.
bool identity_of(FILE* fp, FileIdentity& identity);

// Whether path names, through symbolic links, the file of that identity (its
// device and inode), and where the host cannot tell, why: a path that names
// nothing names no file.
struct FileMatch {
    bool same = false;
    int error = 0;
};
FileMatch match_file(const char* path, const FileIdentity& file);

// As read_at, but only what the page cache holds, without waiting for the
// disk (preadv2 with RWF_NOWAIT): fewer bytes, or -1, where the cache holds
// less or the host has no such read; the caller then reads as usual.
ssize_t read_cached_at(int fd, void* buffer, size_t n, off_t at);

// Copies up to n bytes between the files at the given offsets in the kernel
// (copy_file_range); neither descriptor's offset moves. -1 where the kernel
// does not (another file system, or KERNEL_COPIES false): the caller copies.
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
// file that stops short of its planned length. Signal-safe.
void release_preallocation(int fd);

// Asks the kernel to read the bytes from offset on in the background.
void advise_read_ahead(int fd, uint64_t offset, uint64_t length);

}  // namespace arcut
