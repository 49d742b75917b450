// Any byte string handed to the ZIP scanner ends in a table or a CHECK.
#include <memory>

#include "fuzz_support.h"
#include "scan/file_table.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    arcut::fuzz::catch_checks();
    FILE* fp = arcut::fuzz::open_bytes(data, size);
    auto table = std::make_unique<arcut::FileTable>();
    try {
        arcut::scan_zip(fp, *table);
    } catch (const arcut::fuzz::CheckFailure&) {
        // a refused source: the report's texts are the driver's concern
    }
    std::fclose(fp);
    return 0;
}
