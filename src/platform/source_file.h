#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace arcut {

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

// The identity of the file open as fp, errno unchanged; false if unknown.
bool identity_of(FILE* fp, FileIdentity& identity);

// Whether path names, through symbolic links, the file of that identity (its
// device and inode), and where the host cannot tell, why: a path that names
// nothing names no file. errno is unchanged.
struct FileMatch {
    bool same = false;
    int error = 0;
};
FileMatch match_file(const char* path, const FileIdentity& file);

}  // namespace arcut
