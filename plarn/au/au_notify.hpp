#pragma once
// How the export runtime reaches the Audio Unit host: four notification functions
// of the component layer, found through the process-wide instance registry that
// maps a runtime instance back to its component instance. The runtime holds them
// as a table (HostNotify) so that tests can stand a spy in their place.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
// [notifier thread or main thread] Each looks the runtime instance up in the
// registry and does nothing for an instance that is not registered.
void plarn_au_notify_param_value(void* runtime, std::uint32_t id, float value);
void plarn_au_notify_begin_gesture(void* runtime, std::uint32_t id);
void plarn_au_notify_end_gesture(void* runtime, std::uint32_t id);
void plarn_au_notify_latency(void* runtime);
}

namespace plarn::au {

struct HostNotify {
    void (*param_value)(void* runtime, std::uint32_t id, float value);
    void (*begin_gesture)(void* runtime, std::uint32_t id);
    void (*end_gesture)(void* runtime, std::uint32_t id);
    void (*latency)(void* runtime);
};

// The component layer's functions above.
extern const HostNotify kComponentNotify;

// Runtime instance -> component instance. Slots are claimed by compare-and-swap on
// the runtime pointer, so two Opens never share one; both pointers are atomics, so
// the notifier thread may look up while Open and Close write. The first 64 slots
// are built in; past them the registry grows by blocks of 64 that are never freed,
// so a lookup never meets freed memory and needs no lock.
class AuInstanceRegistry {
public:
    static constexpr std::size_t kBlockSlots = 64;

    AuInstanceRegistry() = default;
    ~AuInstanceRegistry();
    AuInstanceRegistry(const AuInstanceRegistry&) = delete;
    AuInstanceRegistry& operator=(const AuInstanceRegistry&) = delete;

    // [any-thread] The process-wide registry.
    static AuInstanceRegistry& global() noexcept;

    // [main-thread] Stores the pair in the first free slot; false only when a new
    // block could not be allocated (the instance then runs unregistered).
    bool claim(void* runtime, void* component) noexcept;
    // [main-thread] Frees the slot of `runtime`; nothing when it holds none.
    void release(void* runtime) noexcept;
    // [any-thread] The component instance of `runtime`, or null.
    void* lookup(const void* runtime) const noexcept;
    // [any-thread] Slots in all blocks, for tests.
    std::size_t slot_capacity() const noexcept;

private:
    struct Block {
        std::atomic<void*> runtime[kBlockSlots]{};
        std::atomic<void*> component[kBlockSlots]{};
        std::atomic<Block*> next{nullptr};
    };
    Block first_;
};

}  // namespace plarn::au
