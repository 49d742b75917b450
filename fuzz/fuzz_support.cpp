/*
 * Turns arbitrary bytes into a seekable stream for a scanner, and a failed CHECK into a C++
 * exception. scan_bytes installs the throwing handler first, then opens the bytes, scans them into
 * a fresh table and closes the stream on either outcome. Failures of the setup itself abort.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "common/check.h"

namespace arcut::fuzz {

namespace {

[[noreturn]] void throw_check(const char* expr, const char* msg, int /*saved_errno*/) {
    throw CheckFailure{expr, msg};
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than offered, so the loop goes on with the rest.
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void catch_checks() {
    static const bool installed = [] {
        set_fatal_handler(throw_check);
        return true;
    }();
    (void)installed;
}

FILE* open_bytes(const uint8_t* data, size_t size) {
    const int fd = memfd_create("arcut-fuzz", MFD_CLOEXEC);
    if (fd < 0 || !write_all(fd, data, size) || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    FILE* fp = fdopen(fd, "rb");
    if (fp == nullptr) std::abort();
    return fp;
}

void scan_bytes(void (*scan)(FILE*, FileTable&), const uint8_t* data, size_t size) {
    catch_checks();
    FILE* fp = open_bytes(data, size);
    auto table = std::make_unique<FileTable>();
    try {
        scan(fp, *table);
    } catch (const CheckFailure&) {
        // a refused source: the report's texts are the driver's concern
    }
    std::fclose(fp);
}

}  // namespace arcut::fuzz
