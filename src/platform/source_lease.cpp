#include "platform/source_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/errno_restorer.h"
#include "platform/signals.h"

namespace arcut {

#if ARCUT_HAVE_F_SETLEASE && ARCUT_HAVE_F_SETSIG && ARCUT_HAVE_SIGRTMIN

namespace {

// What the break handler and the stop hooks read and change.
struct Lease {
    volatile sig_atomic_t fd = -1;       // the lease's own descriptor, while it lives
    volatile sig_atomic_t held = 0;      // the kernel holds the lease now
    volatile sig_atomic_t broken = 0;    // someone opened the file for writing
    volatile sig_atomic_t given_up = 0;  // released for a stop
    volatile sig_atomic_t lost = 0;      // not taken again after a stop: writers
    // The break's signal, noted at the take: glibc's SIGRTMAX is a call that
    // a handler may not make, and the retake after a stop runs in one.
    volatile sig_atomic_t signal = 0;
    bool installed = false;    // the handler, for the whole run
    bool was_blocked = false;  // in the mask before the take
    struct sigaction previous = {};
};
Lease lease;

// The last of the real-time signals: the C library and the threads' own
// take theirs from the bottom.
int the_signal() { return SIGRTMAX; }

sigset_t only_the_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, lease.signal);
    return set;
}

void release() {
    if (lease.held == 0) return;
    fcntl(lease.fd, F_SETLEASE, F_UNLCK);
    lease.held = 0;
}

// A break comes from the kernel with the lease's descriptor; the same signal
// sent by anyone else is the ending signal it always was.
void on_lease_signal(int sig, siginfo_t* info, void*) {
    if (info == nullptr || info->si_code != POLL_MSG || lease.fd < 0 || info->si_fd != lease.fd) {
        end_by_signal(sig);
        return;
    }
    const ErrnoRestorer keep;
    release();
    lease.broken = 1;
}

// Only a signal left at its default is the program's to take: one ignored,
// or handled by whatever hosts the run, stays as it is, and no lease is taken.
bool install_handler() {
    struct sigaction now;
    if (sigaction(lease.signal, nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return false;
    struct sigaction a = {};
    a.sa_sigaction = on_lease_signal;
    a.sa_mask = guarded_signals();
    a.sa_flags = SA_SIGINFO | SA_RESTART;
    lease.installed = sigaction(lease.signal, &a, &lease.previous) == 0;
    if (!lease.installed) return false;
    // A mask inherited with the signal blocked would keep every break
    // unheard, and a writer's open would wait for the kernel's break time:
    // it is let in for as long as the handler is installed.
    const sigset_t only = only_the_signal();
    sigset_t before;
    sigprocmask(SIG_UNBLOCK, &only, &before);
    lease.was_blocked = sigismember(&before, lease.signal) == 1;
    return true;
}

// The lease on the lease's descriptor. Each release puts the break's signal
// back to SIGIO, which would end the program: it is set again every time.
// Held is set before the call, since a break may come before it returns;
// an F_UNLCK where none was taken fails and harms nothing.
bool lease_again() {
    if (fcntl(lease.fd, F_SETSIG, lease.signal) != 0) return false;
    lease.held = 1;
    if (fcntl(lease.fd, F_SETLEASE, F_RDLCK) == 0) return true;
    lease.held = 0;
    return false;
}

// The lease on a descriptor of its own, its break told by the signal.
LeaseTaken lease_on(int fd) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return LeaseTaken::refused;
    lease.fd = own;
    if (lease_again()) return LeaseTaken::held;
    const bool writers = errno == EAGAIN;
    lease.fd = -1;
    close(own);
    return writers ? LeaseTaken::writers : LeaseTaken::refused;
}

}  // namespace

LeaseTaken take_source_lease(int fd) {
    const ErrnoRestorer keep;
    if (lease.installed) return LeaseTaken::busy;
    lease.held = 0;
    lease.broken = 0;
    lease.given_up = 0;
    lease.lost = 0;
    lease.signal = the_signal();
    if (!install_handler()) return LeaseTaken::refused;
    return lease_on(fd);
}

bool source_lease_broken() { return lease.broken != 0; }

bool source_lease_lost_to_writers() {
    const bool lost = lease.lost != 0;
    lease.lost = 0;
    return lost;
}

void end_source_lease() {
    const ErrnoRestorer keep;
    release();
    if (lease.fd >= 0) {
        const int fd = lease.fd;
        lease.fd = -1;
        close(fd);
    }
    if (lease.installed) {
        if (lease.was_blocked) {
            const sigset_t only = only_the_signal();
            sigprocmask(SIG_BLOCK, &only, nullptr);
        }
        sigaction(lease.signal, &lease.previous, nullptr);
    }
    lease.installed = false;
    lease.was_blocked = false;
}

int lease_signal() { return the_signal(); }

void release_lease_for_end() { release(); }

void release_lease_for_stop() {
    if (lease.held == 0) return;
    release();
    lease.given_up = 1;
}

void retake_lease_after_stop() {
    if (lease.given_up == 0) return;
    lease.given_up = 0;
    if (!lease_again() && errno == EAGAIN) lease.lost = 1;
}

#else

// No leases on this host: the times alone tell.
LeaseTaken take_source_lease(int) { return LeaseTaken::refused; }
bool source_lease_broken() { return false; }
bool source_lease_lost_to_writers() { return false; }
void end_source_lease() {}
int lease_signal() { return 0; }
void release_lease_for_end() {}
void release_lease_for_stop() {}
void retake_lease_after_stop() {}

#endif

}  // namespace arcut
