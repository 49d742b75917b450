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
    busy,     // another file's lease is in force: nothing was done
};

// Installs the lease's signal handler for the run (with SA_RESTART), lets the
// signal in whatever mask the program inherited, and takes the lease on the
// file open read-only as fd, through a descriptor of its own, so that fd may
// be closed. A break releases the lease at once, so
// that the writer's open goes on, and sets source_lease_broken(). The same
// signal sent by anyone else ends the program as the guards' signals do
// (end_by_signal), also where no lease is held. At most one at a time.
// errno is unchanged.
LeaseTaken take_source_lease(int fd);

// Whether someone opened the file for writing since the lease was taken.
bool source_lease_broken();

// Whether the lease was given up for a stop and could not be taken again
// after the continue because the file is open for writing elsewhere; once
// for each such loss. Any other failure of the retake says nothing: the
// times then tell, as where leases are refused.
bool source_lease_lost_to_writers();

// Gives the lease back, closes its descriptor and puts back the signal's
// action, and its block, as they were before take_source_lease. errno is
// unchanged.
void end_source_lease();

// The real-time signal that tells of a break, which the guards leave to its
// own handler; 0 where leases are never taken.
int lease_signal();

// For an ending signal's handler, before it writes: the lease goes, its
// descriptor and handler stay. Async-signal-safe.
void release_lease_for_end();

// For the stop handler: a stopped holder would hold a writer's open until
// the continue, so the lease goes before the stop and is taken again after.
void release_lease_for_stop();
void retake_lease_after_stop();

}  // namespace arcut
