#pragma once

#include <new>
#include <string_view>

namespace arcut {

// What the fatal path closes unfinished: its owner writes out every byte
// handed to it so far and closes it, leaving it on the disk short of its
// planned length; where nothing is open, this does nothing.
class UnfinishedCloser {
public:
    virtual void close_unfinished() = 0;
    // The line that says the subfile is cut short, a line end first; empty
    // where none is open and once the last one was closed whole. It stays
    // after a close that failed, and needs no allocation.
    virtual std::string_view incomplete_line() const = 0;

protected:
    ~UnfinishedCloser() = default;
};

// What a fatal check does once its condition fails. It must not return. The
// default handler blocks the handled signals for good, releases the source's
// lease, writes the report, after the unfinished subfile's line
// (unfinished_subfile_line), closes the tracked files, shows the cursor and
// ends the program at once with exit code 3.
using FatalHandler = void (*)(const char* expr, const char* msg, int saved_errno);

FatalHandler set_fatal_handler(FatalHandler handler);

// While it lives, the files that the default handler closes (the run's
// OpenFiles), so that what their buffers hold reaches the disk; the run
// tracks its own for as long as it lasts, also when an in-process handler
// unwinds it.
class OpenFilesTracking {
public:
    explicit OpenFilesTracking(UnfinishedCloser* files);
    ~OpenFilesTracking();
    OpenFilesTracking(const OpenFilesTracking&) = delete;
    OpenFilesTracking& operator=(const OpenFilesTracking&) = delete;
};

// The line of the tracked subfile while it is unfinished, else empty: what
// the default handler writes just before the report. Another handler may ask
// for it while it runs, before anything unwinds.
std::string_view unfinished_subfile_line();

[[noreturn]] void check_failed(const char* expr, const char* msg);

// The new handler of a run: an allocation that fails ends it under the check
// "new!=NULL", "Out of memory\n", instead of an exception that nothing
// would catch.
[[noreturn]] void out_of_memory();

// The new handler while it lives. Without one (NullOnFailedNew), a failed
// allocation gives null instead, for the allocations that have checks of
// their own (and for a sort that can do without its buffer).
class NewHandlerScope {
public:
    explicit NewHandlerScope(std::new_handler handler = nullptr)
        : previous_(std::set_new_handler(handler)) {}
    ~NewHandlerScope() { std::set_new_handler(previous_); }
    NewHandlerScope(const NewHandlerScope&) = delete;
    NewHandlerScope& operator=(const NewHandlerScope&) = delete;

private:
    std::new_handler previous_;
};
using NullOnFailedNew = NewHandlerScope;

// The expression text is given explicitly: it is part of the report and must
// read exactly as written.
#define CHECK(cond, expr, msg)                             \
    do {                                                   \
        if (!(cond)) ::arcut::check_failed((expr), (msg)); \
    } while (0)

}  // namespace arcut
