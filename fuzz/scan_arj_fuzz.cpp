// Any byte string handed to the ARJ scanner ends in a table or a CHECK.
#include "fuzz_support.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    arcut::fuzz::scan_bytes(arcut::scan_arj, data, size);
    return 0;
}
