#include "platform/source_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/errno_restorer.h"
#include "platform/signals.h"

namespace arcut {

#if ARCUT_HAVE_F_SETLEASE && ARCUT_HAVE_F_SETSIG && ARCUT_HAVE_SIGRTMIN

namespace {

// The kernel's lease: none, held now, or let go by release_source_lease.
enum : sig_atomic_t { NONE, HELD, RELEASED };

// The lease, as its handler and the signal steps read and change it.
struct Lease {
    volatile sig_atomic_t fd = -1;  // the lease's own descriptor, while it lives
    volatile sig_atomic_t state = NONE;
    volatile sig_atomic_t broken = 0;  // someone opened the file for writing
    volatile sig_atomic_t lost = 0;    // not taken again: writers
    // The break's signal, noted at the take: glibc's SIGRTMAX is a call that
    // a handler may not make, and the retake after a stop runs in one.
    volatile sig_atomic_t signal = 0;
    bool handed = false;       // the signal is the lease handler's
    bool was_blocked = false;  // in the mask before the take
};
Lease lease;

// Lets the kernel's lease go, if held, leaving the state `after`.
void let_go(sig_atomic_t after = NONE) {
    if (lease.state != HELD) return;
    fcntl(lease.fd, F_SETLEASE, F_UNLCK);
    lease.state = after;
}

void close_own() {
    const int fd = lease.fd;
    lease.fd = -1;
    if (fd >= 0) close(fd);
}

// A break comes from the kernel with the lease's descriptor.
void on_lease_signal(int sig, siginfo_t* info, void*) {
    if (info == nullptr || info->si_code != POLL_MSG || lease.fd < 0 || info->si_fd != lease.fd)
        return end_by_signal(sig);
    const ErrnoRestorer keep;
    let_go();
    lease.broken = 1;
}

// Each release puts the break's signal back to SIGIO, which would end the
// program: it is set again every time. Held is set before the call, since a
// break may come before it returns; an F_UNLCK where none was taken fails
// and harms nothing.
bool lease_again() {
    if (fcntl(lease.fd, F_SETSIG, lease.signal) != 0) return false;
    lease.state = HELD;
    if (fcntl(lease.fd, F_SETLEASE, F_RDLCK) == 0) return true;
    lease.state = NONE;
    return false;
}

}  // namespace

LeaseTaken take_source_lease(int fd) {
    const ErrnoRestorer keep;
    if (lease.handed) std::abort();
    lease = {};
    // The last of the real-time signals: the C library and the threads take
    // theirs from the bottom.
    lease.signal = SIGRTMAX;
    lease.handed = hand_signal_to(lease.signal, on_lease_signal);
    if (!lease.handed) return LeaseTaken::refused;
    // Blocked, it would keep every break unheard, and a writer's open would
    // wait for the kernel's break time.
    lease.was_blocked = mask_signals(SIG_UNBLOCK, {lease.signal});
    lease.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lease.fd >= 0 && lease_again()) return LeaseTaken::held;
    const bool writers = lease.fd >= 0 && errno == EAGAIN;
    close_own();
    return writers ? LeaseTaken::writers : LeaseTaken::refused;
}

bool source_lease_broken() { return lease.broken != 0; }

bool source_lease_lost_to_writers() {
    const bool lost = lease.lost != 0;
    lease.lost = 0;
    return lost;
}

void end_source_lease() {
    const ErrnoRestorer keep;
    let_go();
    close_own();
    if (lease.handed) {
        if (lease.was_blocked) mask_signals(SIG_BLOCK, {lease.signal});
        take_signal_back(lease.signal);
    }
    lease.handed = false;
}

void release_source_lease() { let_go(RELEASED); }

void retake_source_lease() {
    if (lease.state != RELEASED) return;
    lease.state = NONE;
    if (!lease_again() && errno == EAGAIN) lease.lost = 1;
}

#else

LeaseTaken take_source_lease(int) { return LeaseTaken::refused; }
bool source_lease_broken() { return false; }
bool source_lease_lost_to_writers() { return false; }
void end_source_lease() {}
void release_source_lease() {}
void retake_source_lease() {}

#endif

}  // namespace arcut
