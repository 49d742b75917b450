#include "common/source_file.h"

#include <cerrno>

#include "common/check.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "platform/source_lease.h"
#include "platform/std_streams.h"

namespace arcut {

namespace {

// A stopped holder would hold a writer's open until the continue, and an
// ending one until its last line is out: the lease goes before either, and
// is taken again once the program runs again.
constexpr SignalSteps LEASE_AT_SIGNAL = {release_source_lease, release_source_lease,
                                         retake_source_lease};

}  // namespace

bool SourceFile::open_typed(const std::string& typed) {
    none_opened_ = false;
    if (split_path(typed).has_ext()) return open_first(typed);
    for (const char* ext : COMPLETIONS) {
        const std::string trial = typed + ext;
        if (FILE* f = open_source_file(trial.c_str(), nullptr)) {
            std::fclose(f);
            return open_first(trial);
        }
    }
    none_opened_ = true;
    return open_first(typed + ".ZIP");
}

bool SourceFile::open_first(const std::string& name) {
    name_ = name;
    fp_ = open_source_file(name_.c_str(), &identity_);
    if (fp_ == nullptr) return false;
    publish_signal_steps(SignalStepsOwner::source_lease, &LEASE_AT_SIGNAL);
    if (take_source_lease(fileno(fp_)) == LeaseTaken::writers) tell_writers();
    return true;
}

void SourceFile::tell_writers() const {
    tell(quoted_path(name_) +
         " is open for writing by another process; a change it makes while arcut copies may go "
         "unseen");
}

void SourceFile::close_after_scan() {
    std::fclose(fp_);
    fp_ = nullptr;
}

void SourceFile::reopen() {
    fp_ = open_source_file(name_.c_str(), nullptr);
    CHECK(fp_ != nullptr, "fp!=NULL", "\"Unable to open source file\"\n");
    check_unchanged();
}

void SourceFile::check_unchanged(bool mid_line) const {
    const bool lost = source_lease_lost_to_writers();
    const bool written = source_lease_broken();
    if ((lost || written) && mid_line) {
        std::fflush(stdout);
        std::fputc('\n', stderr);
    }
    if (lost) tell_writers();
    if (written)
        tell(quoted_path(name_) + " was opened for writing by another process during the cut");
    FileIdentity now;
    const bool known = identity_of(fp_, now);
    const bool unchanged = !written && known && now == identity_;
    // This check is the program's own and follows no failed call: an error an
    // earlier call left behind (a trial open's) would name a cause it lacks.
    if (!unchanged) errno = 0;
    CHECK(unchanged, "source unchanged", "Source file changed while it was being cut\n");
}

int SourceFile::close() {
    end_lease();
    const int closed = std::fclose(fp_);
    fp_ = nullptr;
    return closed == 0 ? 0 : 255;
}

void SourceFile::end_lease() {
    end_source_lease();
    publish_signal_steps(SignalStepsOwner::source_lease, nullptr);
}

void SourceFile::close_unfinished() {
    end_lease();
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = nullptr;
}

}  // namespace arcut
