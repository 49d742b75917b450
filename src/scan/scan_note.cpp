#include "scan/scan_note.h"

#include <cstdio>

#include "common/check.h"
#include "platform/std_streams.h"

namespace arcut {

// The remedies are the man page's, each tried there on the archivers' own
// archives. The line is formed without the heap: memory may be what ran out.
void source_damaged(const ScanNote& note, const char* expr, const char* msg) {
    char line[256];
    line[0] = '\0';
    switch (note.cause) {
        case ScanCause::zip_stream:
            std::snprintf(line, sizeof line, "%s",
                          "this ZIP was written as a stream (data descriptors); "
                          "zip -F in.zip --out fixed.zip makes one arcut can cut");
            break;
        case ScanCause::zip64:
            std::snprintf(line, sizeof line, "%s",
                          "this ZIP was written with Zip64 records; mkdir t && cd t && "
                          "unzip ../old.zip && zip -r ../new.zip . makes one arcut can cut");
            break;
        case ScanCause::lzh_level:
            std::snprintf(line, sizeof line,
                          "this LZH has headers of level %u, and arcut reads level 1; mkdir t && "
                          "cd t && lhasa x ../old.lzh && jlha a1 ../new.lzh * makes one arcut "
                          "can cut",
                          static_cast<unsigned>(note.lzh_level));
            break;
        case ScanCause::arj_extended:
            std::snprintf(line, sizeof line, "%s",
                          "this ARJ has extended headers; mkdir t && cd t && arj x -y ../old.arj "
                          "&& arj a -r ../new.arj makes one arcut can cut");
            break;
        case ScanCause::none: break;
    }
    if (line[0] != '\0') tell(line);
    check_failed(expr, msg);
}

}  // namespace arcut
