#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace arcut::test {

// A file of the given bytes in a fresh temporary directory, removed with it.
class TempFile {
public:
    explicit TempFile(std::string_view bytes, const std::string& name = "source.bin");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }
    FILE* open() const;  // "rb", positioned at offset 0

private:
    std::string dir_;
    std::string path_;
};

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// While it lives, no file of this process grows past bytes: a write there
// fails with EFBIG (SIGXFSZ ignored), as on a full disk, whatever the file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long before_;
    void (*xfsz_)(int);
};

// The fatal checks throw this while a CheckCatcher is alive.
struct CheckFailure {
    std::string expr;
    std::string msg;
    std::string incomplete;  // the line that the default handler writes first
};

class CheckCatcher {
public:
    CheckCatcher();
    ~CheckCatcher();
    CheckCatcher(const CheckCatcher&) = delete;
    CheckCatcher& operator=(const CheckCatcher&) = delete;
};

}  // namespace arcut::test
