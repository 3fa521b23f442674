/*
 * Lets one thread obtain the stack of another by signalling it and waiting for its handler to fill
 * a shared slot. The requester resets the slot, writes the thread id into `claim`, publishes the
 * slot through `g_active` and only then sends the signal. The handler claims the slot, writes the
 * frames and sets `done`; the requester polls `done`, copies the frames out and frees the claim.
 * Captures and the crash handler have separate slots, so a crash does not overwrite a capture's
 * frames.
 */
#include "platform/posix/stack_request.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/unwind.h"

namespace mq::platform::posix {
namespace {

// `claim` holds the id of the thread asked; the answering handler swaps it for the negated id
// while it writes, so a requester that gave up (swapping the id for 0) and a late answer never
// touch the frames at the same time.
struct Slot {
    std::atomic<long> claim{0};
    std::atomic<int> done{0};
    // Once set it stays set, and further requests on this slot return kStuck at once.
    std::atomic<bool> stuck{false};
    int count = 0;
    std::uintptr_t frames[kMaxFrames];
};

Slot g_capture_slot;
Slot g_crash_slot;
std::atomic<Slot*> g_active{nullptr};
std::atomic<bool> g_installed{false};

// A function because glibc works out SIGRTMIN at run time.
int request_signal() {
    return SIGRTMIN + 6;
}

long own_tid() {
    return static_cast<long>(syscall(SYS_gettid));
}

void on_request(int, siginfo_t*, void*) {
    int saved_errno = errno;
    Slot* slot = g_active.load(std::memory_order_acquire);
    long self = own_tid();
    long expected = self;
    // Succeeds only in the thread being asked: for thread 4711 `claim` goes from 4711 to -4711. A
    // signal arriving after the requester gave up finds 0 or another id and writes nothing.
    if (slot != nullptr && slot->claim.compare_exchange_strong(expected, -self)) {
        slot->count = unwind_from_signal(slot->frames, kMaxFrames);
        slot->done.store(1, std::memory_order_release);
    }
    // The interrupted code may be about to read errno, so the handler must leave it as it was.
    errno = saved_errno;
}

void sleep_one_ms() {
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

bool wait_done(Slot& slot, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; ++waited) {
        if (slot.done.load(std::memory_order_acquire)) return true;
        sleep_one_ms();
    }
    return slot.done.load(std::memory_order_acquire) != 0;
}

RequestOutcome take(Slot& slot, std::uintptr_t* out, int* count) {
    *count = slot.count;
    for (int i = 0; i < slot.count; ++i) out[i] = slot.frames[i];
    slot.claim.store(0, std::memory_order_release);
    return RequestOutcome::kAnswered;
}

}  // namespace

void install_stack_request_handler() {
    // Must have run before the first request, because the default action of a real-time signal
    // ends the process.
    if (g_installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = on_request;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(request_signal(), &action, nullptr);
}

RequestOutcome request_thread_stack(long id, std::uintptr_t* out, int* count, int timeout_ms,
                                    bool for_crash) {
    *count = 0;
    Slot& slot = for_crash ? g_crash_slot : g_capture_slot;
    if (slot.stuck.load()) return RequestOutcome::kStuck;
    slot.done.store(0, std::memory_order_relaxed);
    slot.count = 0;
    slot.claim.store(id, std::memory_order_release);
    g_active.store(&slot, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), id, request_signal()) != 0) {
        bool gone = errno == ESRCH;
        slot.claim.store(0, std::memory_order_release);
        return gone ? RequestOutcome::kGone : RequestOutcome::kNoAnswer;
    }
    if (wait_done(slot, timeout_ms)) return take(slot, out, count);
    long expected = id;
    // Success means the handler had not begun, and with the claim at 0 it no longer can. Failure
    // means it holds the negated id.
    if (slot.claim.compare_exchange_strong(expected, 0)) return RequestOutcome::kNoAnswer;
    // The thread is writing its answer right now; give it a moment, else retire the slot.
    if (wait_done(slot, 1000)) return take(slot, out, count);
    // The handler may still write into the frames at any later time, so the slot cannot be used
    // again.
    slot.stuck.store(true);
    return RequestOutcome::kStuck;
}

const char* describe_outcome(RequestOutcome outcome) {
    switch (outcome) {
        case RequestOutcome::kAnswered:
            return "";
        case RequestOutcome::kGone:
            return "Thread beendet";
        case RequestOutcome::kNoAnswer:
            return "Thread antwortet nicht auf die Stack-Anfrage (Signal blockiert?)";
        case RequestOutcome::kStuck:
            return "Stack-Abfrage eines anderen Threads hängt";
    }
    return "";
}

}  // namespace mq::platform::posix
