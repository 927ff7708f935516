#include "plarn/au/au_notify.hpp"

#include <new>

namespace plarn::au {

const HostNotify kComponentNotify{plarn_au_notify_param_value, plarn_au_notify_begin_gesture,
                                  plarn_au_notify_end_gesture, plarn_au_notify_latency};

AuInstanceRegistry::~AuInstanceRegistry() {
    Block* block = first_.next.load(std::memory_order_acquire);
    while (block != nullptr) {
        Block* next = block->next.load(std::memory_order_acquire);
        delete block;
        block = next;
    }
}

AuInstanceRegistry& AuInstanceRegistry::global() noexcept {
    // Never destroyed: a notifier thread of an instance a host leaks may still look
    // up during exit.
    static AuInstanceRegistry* registry = new AuInstanceRegistry();
    return *registry;
}

bool AuInstanceRegistry::claim(void* runtime, void* component) noexcept {
    if (runtime == nullptr) return false;
    Block* block = &first_;
    for (;;) {
        for (std::size_t i = 0; i < kBlockSlots; ++i) {
            void* expected = nullptr;
            if (block->runtime[i].compare_exchange_strong(expected, runtime, std::memory_order_acq_rel)) {
                block->component[i].store(component, std::memory_order_release);
                return true;
            }
        }
        Block* next = block->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            Block* grown = new (std::nothrow) Block();
            if (grown == nullptr) return false;
            if (block->next.compare_exchange_strong(next, grown, std::memory_order_acq_rel)) {
                next = grown;
            } else {
                delete grown;  // another Open grew it first; `next` is theirs
            }
        }
        block = next;
    }
}

void AuInstanceRegistry::release(void* runtime) noexcept {
    if (runtime == nullptr) return;
    for (Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < kBlockSlots; ++i) {
            if (block->runtime[i].load(std::memory_order_acquire) == runtime) {
                // The component goes first, so a lookup racing with the release finds
                // nothing rather than a pair that is being torn down.
                block->component[i].store(nullptr, std::memory_order_release);
                block->runtime[i].store(nullptr, std::memory_order_release);
                return;
            }
        }
    }
}

void* AuInstanceRegistry::lookup(const void* runtime) const noexcept {
    if (runtime == nullptr) return nullptr;
    for (const Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < kBlockSlots; ++i) {
            if (block->runtime[i].load(std::memory_order_acquire) == runtime) {
                return block->component[i].load(std::memory_order_acquire);
            }
        }
    }
    return nullptr;
}

std::size_t AuInstanceRegistry::slot_capacity() const noexcept {
    std::size_t slots = 0;
    for (const Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
        slots += kBlockSlots;
    }
    return slots;
}

}  // namespace plarn::au

// The component layer turns a found instance into host calls (AudioUnitSetParameter
// and listener events); until it is linked in, a notification ends at the lookup.
extern "C" void plarn_au_notify_param_value(void* runtime, std::uint32_t, float) {
    (void)plarn::au::AuInstanceRegistry::global().lookup(runtime);
}

extern "C" void plarn_au_notify_begin_gesture(void* runtime, std::uint32_t) {
    (void)plarn::au::AuInstanceRegistry::global().lookup(runtime);
}

extern "C" void plarn_au_notify_end_gesture(void* runtime, std::uint32_t) {
    (void)plarn::au::AuInstanceRegistry::global().lookup(runtime);
}

extern "C" void plarn_au_notify_latency(void* runtime) {
    (void)plarn::au::AuInstanceRegistry::global().lookup(runtime);
}
