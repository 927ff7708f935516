#pragma once
// The editor's transient state (drag accumulators, link synchroniser state, curve
// caches, halo lists) lives in a per-GUI-context memory under fixed keys. This is
// that memory as the drawing-free logic sees it: values of any copyable type under
// 64-bit keys. The toolkit's per-context memory implements it; MapTempMemory serves
// tests and anything that runs without a toolkit.
//
// Nothing here is saved with the plug-in state; a rebuilt context starts empty.
#include <any>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tolvane::gui {

using MemoryKey = std::uint64_t;

// [any-thread] A fixed key from a text, optionally combined with a number (a
// parameter id, a module index): 64-bit FNV-1a over the text's bytes, then over the
// number's eight little-endian bytes.
constexpr MemoryKey memory_key(std::string_view text, std::uint64_t salt = 0) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : text) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001B3ull;
    }
    for (int i = 0; i < 8; ++i) {
        h ^= (salt >> (8 * i)) & 0xFFu;
        h *= 0x100000001B3ull;
    }
    return h;
}

class TempMemory {
public:
    virtual ~TempMemory() = default;

    // [main-thread] The value under `key`, or null. The pointer stays valid until
    // the key is next inserted or removed.
    virtual std::any* find(MemoryKey key) = 0;
    // [main-thread] Stores `value` under `key`, replacing what was there; answers the
    // stored value.
    virtual std::any& insert(MemoryKey key, std::any value) = 0;
    // [main-thread] Removes the key; a missing key is no error.
    virtual void remove(MemoryKey key) = 0;

    // [main-thread] A copy of the T under `key`; none when absent or of another type.
    template <class T>
    std::optional<T> get_cloned(MemoryKey key) {
        if (T* p = get_mut<T>(key)) return *p;
        return std::nullopt;
    }
    // [main-thread] The T under `key` in place, or null when absent or of another type.
    template <class T>
    T* get_mut(MemoryKey key) {
        std::any* a = find(key);
        return a == nullptr ? nullptr : std::any_cast<T>(a);
    }
    // [main-thread]
    template <class T>
    void put(MemoryKey key, T value) {
        insert(key, std::any(std::move(value)));
    }
    // [main-thread] The T under `key` in place, a default T stored first when the key
    // is absent or holds another type.
    template <class T>
    T& get_or_insert(MemoryKey key) {
        if (T* p = get_mut<T>(key)) return *p;
        return std::any_cast<T&>(insert(key, std::any(T{})));
    }
};

class MapTempMemory final : public TempMemory {
public:
    std::any* find(MemoryKey key) override {
        const auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    std::any& insert(MemoryKey key, std::any value) override {
        std::any& slot = values_[key];
        slot = std::move(value);
        return slot;
    }
    void remove(MemoryKey key) override { values_.erase(key); }
    std::size_t size() const noexcept { return values_.size(); }

private:
    std::unordered_map<MemoryKey, std::any> values_;
};

}  // namespace tolvane::gui
