#pragma once

#include <cstdint>
#include <string>

#include "common/check.h"
#include "common/run_state.h"
#include "scan/file_table.h"
#include "write/subfile.h"
#include "write/write_state.h"

namespace arcut {

// Fixes the prefix, the width of the numbers and the base path of the
// subfiles.
void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub);

// The path of subfile n: base path, number, the source's extension.
std::string subfile_path(const WriteState& w, const Source& src, SubfileNumber n);

// Whether a planned subfile path names the source file itself (same device
// and inode): writing it would destroy the source. Where the host cannot
// tell, the guard does not pass either.
struct SourceGuard {
    enum class Outcome {
        clear,            // no subfile path names the source
        clash,            // path is the first that does
        unknown_source,   // the source, named by path, could not be identified
        unknown_subfile,  // path could not be looked up
    };
    Outcome outcome = Outcome::clear;
    std::string path;
    int error = 0;  // why the host could not tell
};

// errno is unchanged.
SourceGuard subfile_that_is_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                                   int source_fd);

enum class OpenOutcome {
    opened,     // the subfile is open in sub, empty; cursor hidden
    declined,   // answer N: the run ends with exit code 0
    no_answer,  // the input ended at the question: exit code 1, nothing replaced
};

// Names subfile n in temp, asks before an existing entry of that name is
// replaced, and creates the subfile, which sub then writes.
OpenOutcome open_subfile(WriteState& w, const Source& src, SubfileNumber n, Subfile& sub);

}  // namespace arcut
