/*
 * Delivers parameter and latency changes to the host's callbacks on a thread of its own, so the
 * code that reports a change does not run them. A caller uses push and then wake, since push alone
 * does not rouse the thread; raise_latency does its own waking. The thread alternates between
 * drain and park, and token_ remembers a wake that falls between the two. stop ends that loop and
 * joins the thread.
 */
#include "plarn/au/param_notifier.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace plarn::au {

namespace {

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// The kernel reads the atomic as a plain 32-bit word, so it must have no extra bytes.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

ParamNotifier::ParamNotifier(void* runtime, const HostNotify* notify)
    : runtime_(runtime), notify_(notify), queue_(kCapacity) {}

std::unique_ptr<ParamNotifier> ParamNotifier::start(void* runtime, const HostNotify* notify) {
    std::unique_ptr<ParamNotifier> notifier(new ParamNotifier(runtime, notify));
    try {
        // The raw pointer stays good because the object sits on the heap and its destructor joins
        // the thread.
        notifier->thread_ = std::thread([n = notifier.get()] { n->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    char name[16];
    // Linux allows 16 bytes with the NUL, and strncpy adds none when it fills all 15.
    std::strncpy(name, kThreadName, 15);
    name[15] = '\0';
    pthread_setname_np(notifier->thread_.native_handle(), name);
    return notifier;
}

ParamNotifier::~ParamNotifier() { stop(); }

bool ParamNotifier::push(std::uint32_t id, float value) noexcept {
    return !queue_.try_push(Change{id, value}).has_value();
}

void ParamNotifier::wake() noexcept {
    // Only a change from 0 to 1 needs the system call: three wakes before park takes the token
    // make one.
    if (token_.exchange(1, std::memory_order_acq_rel) == 0) futex_wake(token_);
}

void ParamNotifier::raise_latency() noexcept {
    if (!latency_.exchange(true, std::memory_order_acq_rel)) wake();
}

void ParamNotifier::stop() noexcept {
    if (!thread_.joinable()) return;
    // Set before the wake, so the thread that takes the token also sees the flag. Calling stop
    // from a host callback would make the thread join itself.
    stop_.store(true, std::memory_order_release);
    wake();
    thread_.join();
}

// If wake sets the token after the exchange but before the wait, the kernel finds 1 instead of 0
// and returns at once, so no wake is lost. The loop also absorbs spurious returns.
void ParamNotifier::park() noexcept {
    parks_.fetch_add(1, std::memory_order_acq_rel);
    while (token_.exchange(0, std::memory_order_acq_rel) == 0) futex_wait(token_, 0);
}

void ParamNotifier::drain() {
    // Cleared before the callback, so a raise during it is kept for the next pass.
    if (latency_.exchange(false, std::memory_order_acq_rel) && notify_->latency != nullptr) {
        notify_->latency(runtime_);
    }
    while (auto change = queue_.try_pop()) {
        if (notify_->param_value != nullptr) notify_->param_value(runtime_, change->id, change->value);
    }
}

void ParamNotifier::run() noexcept {
    // The host's functions must not end the thread with an exception: one that
    // escapes is dropped and the thread goes on.
    for (;;) {
        if (stop_.load(std::memory_order_acquire)) break;
        try {
            drain();
        } catch (...) {
        }
        park();
    }
    // The loop can break with changes still queued; they are delivered here, before the join in
    // stop returns.
    try {
        drain();
    } catch (...) {
    }
}

}  // namespace plarn::au
