#pragma once
// Plug-in instance -> its format object, for the runtime's calls that reach the host
// layer with only the instance in hand (notifications, restart requests). Slots are
// claimed by compare-and-swap on the instance pointer, so two creations never share
// one; both pointers are atomics, so the audio or notifier thread may look up while
// the main thread claims and releases. The first 64 slots are built in; past them
// the registry grows by blocks of 64 that are never freed while it lives, so a
// lookup never meets freed memory and needs no lock.
#include <atomic>
#include <cstddef>
#include <new>

namespace plarn::wrapper {

template <class Value>
class InstanceRegistry {
public:
    static constexpr std::size_t kBlockSlots = 64;

    InstanceRegistry() = default;
    ~InstanceRegistry() {
        Block* block = first_.next.load(std::memory_order_acquire);
        while (block != nullptr) {
            Block* next = block->next.load(std::memory_order_acquire);
            delete block;
            block = next;
        }
    }
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;

    // [main-thread] Stores the pair in the first free slot; false only when a new
    // block could not be allocated (the instance then runs unregistered).
    bool claim(void* instance, Value* value) noexcept {
        if (instance == nullptr) return false;
        Block* block = &first_;
        for (;;) {
            for (std::size_t i = 0; i < kBlockSlots; ++i) {
                void* expected = nullptr;
                if (block->instance[i].compare_exchange_strong(expected, instance, std::memory_order_acq_rel)) {
                    block->value[i].store(value, std::memory_order_release);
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
                    delete grown;  // another creation grew it first; `next` is theirs
                }
            }
            block = next;
        }
    }

    // [main-thread] Frees the slot of `instance`; nothing when it holds none.
    void release(void* instance) noexcept {
        if (instance == nullptr) return;
        for (Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
            for (std::size_t i = 0; i < kBlockSlots; ++i) {
                if (block->instance[i].load(std::memory_order_acquire) == instance) {
                    // The value goes first, so a racing lookup finds nothing rather
                    // than a pair being torn down.
                    block->value[i].store(nullptr, std::memory_order_release);
                    block->instance[i].store(nullptr, std::memory_order_release);
                    return;
                }
            }
        }
    }

    // [any-thread] The value of `instance`, or null.
    Value* lookup(const void* instance) const noexcept {
        if (instance == nullptr) return nullptr;
        for (const Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
            for (std::size_t i = 0; i < kBlockSlots; ++i) {
                if (block->instance[i].load(std::memory_order_acquire) == instance) {
                    return block->value[i].load(std::memory_order_acquire);
                }
            }
        }
        return nullptr;
    }

    // [any-thread] Slots in all blocks, for tests.
    std::size_t slot_capacity() const noexcept {
        std::size_t slots = 0;
        for (const Block* block = &first_; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
            slots += kBlockSlots;
        }
        return slots;
    }

private:
    struct Block {
        std::atomic<void*> instance[kBlockSlots]{};
        std::atomic<Value*> value[kBlockSlots]{};
        std::atomic<Block*> next{nullptr};
    };
    Block first_;
};

}  // namespace plarn::wrapper
