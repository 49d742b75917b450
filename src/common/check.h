#pragma once

#include <new>
#include <string_view>

namespace arcut {

// What the fatal path closes unfinished: every byte handed to it so far goes
// to the disk, short of its planned length; where nothing is open, nothing.
class UnfinishedCloser {
public:
    virtual void close_unfinished() = 0;
    // The line that says the subfile is cut short, a line end first; empty
    // until one opens and once one closed whole, it stays after a close that
    // failed. It needs no allocation.
    virtual std::string_view incomplete_line() const = 0;

protected:
    ~UnfinishedCloser() = default;
};

// What a fatal check does once its condition fails; it must not return. The
// default one writes the report and ends the program at once with exit code 3.
using FatalHandler = void (*)(const char* expr, const char* msg, int saved_errno);

FatalHandler set_fatal_handler(FatalHandler handler);

// While it lives, the files the default handler closes, so that what their
// buffers hold reaches the disk.
class OpenFilesTracking {
public:
    explicit OpenFilesTracking(UnfinishedCloser* files);
    ~OpenFilesTracking();
    OpenFilesTracking(const OpenFilesTracking&) = delete;
    OpenFilesTracking& operator=(const OpenFilesTracking&) = delete;
};

// The tracked subfile's line while it is unfinished, else empty; another
// handler may ask for it before anything unwinds.
std::string_view unfinished_subfile_line();

[[noreturn]] void check_failed(const char* expr, const char* msg);

// The run's new handler: a failed allocation ends the run, not an exception
// that nothing would catch.
[[noreturn]] void out_of_memory();

// The new handler while it lives. Without one (NullOnFailedNew), a failed
// allocation gives null: for those with checks of their own, and a sort that
// can do without its buffer.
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

// The expression text is part of the report and must read exactly as
// written, whatever the code around it looks like.
#define CHECK(cond, expr, msg)                             \
    do {                                                   \
        if (!(cond)) ::arcut::check_failed((expr), (msg)); \
    } while (0)

}  // namespace arcut
