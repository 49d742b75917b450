#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace arcut {

// What tells one state of a file from another: which file it is, and its
// size, last modification and last status change, to the nanosecond. The
// status change is there because a writer can put the modification time
// back and cannot do the same with it.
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

// Opens a source archive for reading ("rb"), only when the path names a
// regular file (through symbolic links). Anything else fails as a missing
// file does: nullptr, with errno EISDIR for a directory, ESPIPE for a FIFO
// or socket (it cannot be read twice), ENOTSUP for a device. No open
// blocks. errno is unchanged on success. identity, when given, receives the
// opened file's.
FILE* open_source_file(const char* path, FileIdentity* identity);

// The identity of the file open as fp; false when the host cannot tell.
// errno is unchanged.
bool identity_of(FILE* fp, FileIdentity& identity);

// Whether path names, through symbolic links, the file of that identity
// (its device and inode), and where the host cannot tell, why (error): a
// path that names nothing names no file. errno is unchanged.
struct FileMatch {
    bool same = false;
    int error = 0;
};
FileMatch match_file(const char* path, const FileIdentity& file);

}  // namespace arcut
