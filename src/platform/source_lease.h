#pragma once

namespace arcut {

// A read lease on the source, where the host has them: the kernel refuses
// one while anyone has the file open for writing (a shared writable mapping
// included), and breaks it, with a signal, the moment anyone opens it for
// writing or truncates it. It tells what the file's times cannot: a change
// within their granularity, or through a mapping that changes no time.
// Elsewhere nothing is held and the times alone tell.
enum class LeaseTaken {
    held,     // until end_source_lease, or until broken
    writers,  // the file is open for writing elsewhere
    refused,  // no leases here (not the owner, a network or FUSE file system,
              // no such call, or the signal is not the program's to take)
};

// Takes the lease on the file open read-only as fd, through a descriptor of
// its own, so that fd may be closed. Its signal, the last real-time one, is
// handed to the lease's handler (hand_signal_to) and let in whatever mask
// the program inherited. A break releases the lease at once, so that the
// writer's open goes on, and sets source_lease_broken(); the same signal
// sent by anyone else ends the program as the other ending signals do. One
// at a time: a take before the last one's end aborts. errno is unchanged.
LeaseTaken take_source_lease(int fd);
bool source_lease_broken();

// Whether a retake failed because the file is open for writing elsewhere,
// once for each; any other failure says nothing: the times then tell.
bool source_lease_lost_to_writers();

// Gives the lease and its signal back, the signal blocked again where it was
// before the take, and closes its descriptor. errno is unchanged.
void end_source_lease();

// For a moment when the program cannot answer a break (stopped, or ending
// with a line still to write): the kernel's lease goes, its descriptor and
// handler stay, and retake_source_lease takes it again if it was held.
// Async-signal-safe; errno is the caller's to keep.
void release_source_lease();
void retake_source_lease();

}  // namespace arcut
