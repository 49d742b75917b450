#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "scan/file_table.h"

namespace arcut::fuzz {

// A failed CHECK becomes this exception, so that one process can run input
// after input; the stack unwinds through the run's RAII owners.
struct CheckFailure {
    const char* expr;
    const char* msg;
};

// Installs the throwing fatal handler (once).
void catch_checks();

// The bytes as an unnamed temporary file, opened "rb" at offset 0; a real
// file, since the scanners seek past the end and read on.
FILE* open_bytes(const uint8_t* data, size_t size);

// Hands the bytes to a scanner as a source; it must end in a table or a
// CHECK, whatever they are.
void scan_bytes(void (*scan)(FILE*, FileTable&), const uint8_t* data, size_t size);

}  // namespace arcut::fuzz
