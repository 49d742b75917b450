#pragma once

#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/source_file.h"
#include "scan/file_table.h"

namespace arcut {

// The naming of the subfiles, from the first to the last.
struct WriteState {
    std::string dir;  // where the subfiles go; fixed once, as are prefix and width
    std::string prefix;
    int width = 1;  // digits of every subfile number
    bool overwrite_all = false;
    std::string temp;  // the current subfile's path
};

// Fixes the directory, the prefix and the numbers' width for maxsub subfiles.
void prepare_naming(WriteState& w, const Source& src, SubfileNumber maxsub);

// The path of subfile n: directory, prefix, number, the source's extension.
std::string subfile_path(const WriteState& w, const Source& src, SubfileNumber n);

// Whether a planned subfile path names the source file itself (same device
// and inode): writing it would destroy the source. Where the host cannot
// tell, the run does not go on either.
struct SourceClash {
    enum class Outcome {
        clear,            // no subfile path names the source
        clash,            // path is the first that does
        unknown_subfile,  // path could not be looked up
    };
    Outcome outcome = Outcome::clear;
    std::string path;
    int error = 0;  // why the host could not tell
};

// errno is unchanged.
SourceClash subfile_that_is_source(const WriteState& w, const Source& src, SubfileNumber maxsub,
                                   const FileIdentity& source);

enum class NameOutcome {
    free,       // nothing is in the way of subfile n any more
    declined,   // answer N: the run ends with exit code 0
    no_answer,  // the input ended at the question: exit code 1, nothing replaced
};

// Names subfile n in temp and, where an entry of that name exists, asks
// before it is replaced and removes it. A source that changed while the
// question waited ends the run under its check.
NameOutcome name_subfile(WriteState& w, const Source& src, SubfileNumber n,
                         const SourceFile& source);

// The entries of the subfiles' directory named as a subfile of this prefix
// and extension would be, at any width, other than subfiles 1 to written of
// this run and the source: what an earlier cut left there, which a copy of
// all the subfiles would take along. The narrower width first, each in the
// order of its numbers. errno is unchanged.
std::vector<std::string> earlier_subfiles(const WriteState& w, const Source& src,
                                          const FileIdentity& source, unsigned written);

}  // namespace arcut
