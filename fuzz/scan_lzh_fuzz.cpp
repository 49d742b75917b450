// Any byte string handed to the LZH scanner ends in a table or a CHECK.
// Seeded with the fixtures (scripts/fuzz), which hold headers of every level.
#include "fuzz_support.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    arcut::fuzz::scan_bytes(arcut::scan_lzh, data, size);
    return 0;
}
