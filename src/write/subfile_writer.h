#pragma once

#include "common/open_files.h"
#include "common/run_state.h"
#include "scan/file_table.h"

namespace arcut {

enum class WriteOutcome {
    done,          // subfiles 1 to maxsub written; the source is still open
    declined,      // answer N at the overwrite question: exit code 0
    no_answer,     // input ended at the question: exit code 1
    source_clash,  // a subfile would be the source itself, or may be: exit code 1
};

// The writing phase: names the subfiles, opens the source again, and writes
// subfiles 1 to maxsub with their members and framing.
WriteOutcome write_subfiles(FileTable& table, const Source& src, SubfileNumber maxsub,
                            OpenFiles& s);

}  // namespace arcut
