#include "write/block_copy.h"

#include "driver/check.h"

namespace arcut {

void copy_block(FILE* fp, FILE* sfp, uint32_t bcount, WriteState& w) {
    unsigned char* buffer = w.buffer.data();
    while (bcount != 0) {
        if (bcount >= BUF_SIZ) {
            CHECK(std::fread(buffer, 1, BUF_SIZ, fp) == BUF_SIZ,
                  "fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", "Read error\n");
            CHECK(std::fwrite(buffer, 1, BUF_SIZ, sfp) == BUF_SIZ,
                  "fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n");
            CHECK(!std::ferror(sfp), "!ferror(sfp)", "Write error\n");
            bcount -= BUF_SIZ;
        } else {
            CHECK(std::fread(buffer, 1, bcount, fp) == bcount, "fread(buffer,1,bcount,fp)==bcount",
                  "Read error\n");
            CHECK(std::fwrite(buffer, 1, bcount, sfp) == bcount,
                  "fwrite(buffer,1,bcount,sfp)==bcount", "Write error\n");
            CHECK(!std::ferror(sfp), "!ferror(sfp)", "Write error\n");
            bcount = 0;
        }
    }
}

}  // namespace arcut
