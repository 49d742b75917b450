#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

}  // namespace arcut::fuzz
