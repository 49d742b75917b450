#pragma once

#include <cstdio>
#include <string>

#include "platform/file_io.h"

namespace arcut {

// The source archive from the first open of its name to the end of the run:
// a stream for the scan, closed after it; opened again for the copy, whose
// reader takes its descriptor; compared with its first state before each
// subfile counts as whole (check_source_unchanged, write/own_lines.h), a
// read lease from the first open telling of writers the times cannot show.
// The run's OpenFiles own it, and the fatal path closes it.
class SourceFile {
public:
    // What a name without extension is tried with, in this order.
    static constexpr const char* COMPLETIONS[] = {".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip"};

    SourceFile() = default;
    ~SourceFile() { close_unfinished(); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Opens typed, or for a name without extension the first completion
    // under which a file opens (open_source_file); where none does, typed +
    // ".ZIP", whose open then fails too, and none_opened() says so. False,
    // with the open's errno, where it did not; a failed trial's errno stays.
    bool open_typed(const std::string& typed);
    bool none_opened() const { return none_opened_; }
    // The name it opened under, or the last one tried.
    const std::string& name() const { return name_; }
    // The file as it was when it first opened.
    const FileIdentity& identity() const { return identity_; }
    // Whether another process held it open for writing when it opened.
    bool writers_at_open() const { return writers_at_open_; }

    // The first open's, for the scan; null once closed.
    FILE* stream() const { return fp_; }
    void close_after_scan();

    // Opens the name again for the copy, or ends the run.
    void reopen();
    // -1 between the scan's close and the reopen.
    int descriptor() const { return fp_ != nullptr ? fileno(fp_) : -1; }

    // What became of it since it first opened.
    struct Changes {
        bool writers = false;  // held open for writing at the lease's retake after a stop
        bool written = false;  // opened for writing while the lease was held
        bool same = false;     // the open file is the one that first opened, as it was then
    };
    Changes changes() const;

    // Closes it at the end of a whole run: the exit code, 255 if that failed.
    int close();
    // Closes whatever is open, without a word: the fatal path and the unwind.
    void close_unfinished();

private:
    FILE* fp_ = nullptr;
    std::string name_;
    FileIdentity identity_;
    bool none_opened_ = false;
    bool writers_at_open_ = false;
};

}  // namespace arcut
