// Dictionaries and arrays of the stand-in library. With the CF-type callbacks a
// collection holds one reference to each key and value it stores; with null callbacks
// it holds raw pointers and never touches them.
#include <new>
#include <utility>
#include <vector>

#include "platform/cf_object.hpp"

// The callback records are never read: their addresses are the whole meaning.
struct CFDictionaryKeyCallBacks {
    int kind;
};
struct CFDictionaryValueCallBacks {
    int kind;
};
struct CFArrayCallBacks {
    int kind;
};

extern "C" {
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {2};
const CFArrayCallBacks kCFTypeArrayCallBacks = {3};
}

using platform::detail::checked_as;
using platform::detail::fatal;

struct OpaqueCFDictionary final : platform::detail::CfObject {
    OpaqueCFDictionary(bool keys, bool values)
        : CfObject(platform::detail::kDictionaryTypeId), cf_keys(keys), cf_values(values) {}
    ~OpaqueCFDictionary() override {
        for (auto& [key, value] : entries) {
            if (cf_keys && key != nullptr) CFRelease(key);
            if (cf_values && value != nullptr) CFRelease(value);
        }
    }
    // True when the dictionary holds a reference to each key and matches keys with cf_equal; false
    // when keys are plain addresses. It is set once at creation and decides how find compares,
    // whether a NULL key is accepted, and what the destructor releases, so changing it on a filled
    // dictionary would unbalance the reference counts.
    bool cf_keys;
    // The same switch for values, independent of cf_keys: a dictionary may own its values while
    // its keys are raw pointers, or the reverse.
    bool cf_values;
    std::vector<std::pair<const void*, const void*>> entries;  // in the order first set

    // Linear search, so the cost of a lookup or a set grows with the number of entries. The
    // returned pointer aims into the vector and is good only until the next insertion, which may
    // move the storage.
    std::pair<const void*, const void*>* find(const void* key) {
        for (auto& entry : entries) {
            // With CF keys two different string objects holding the same text match; with raw keys
            // only the identical pointer does, and NULL is then an ordinary key.
            if (cf_keys ? platform::detail::cf_equal(entry.first, key) : entry.first == key) {
                return &entry;
            }
        }
        return nullptr;
    }
};

struct OpaqueCFArray final : platform::detail::CfObject {
    explicit OpaqueCFArray(bool cf) : CfObject(platform::detail::kArrayTypeId), cf_values(cf) {}
    ~OpaqueCFArray() override {
        // Raw pointers were never retained, so there is nothing to give back.
        if (!cf_values) return;
        for (const void* v : values) {
            if (v != nullptr) CFRelease(v);
        }
    }
    bool cf_values;
    std::vector<const void*> values;
};

namespace {

// Turns the callback argument into the ownership flag kept by the collection. Only the address is
// compared, so a caller's own copy of the CF-type record aborts just like any unknown record.
bool dictionary_key_callbacks(const CFDictionaryKeyCallBacks* callbacks) {
    if (callbacks == nullptr) return false;
    if (callbacks == &kCFTypeDictionaryKeyCallBacks) return true;
    fatal("CFDictionaryCreateMutable", "only the CF-type key callbacks or null are served");
}

bool dictionary_value_callbacks(const CFDictionaryValueCallBacks* callbacks) {
    if (callbacks == nullptr) return false;
    if (callbacks == &kCFTypeDictionaryValueCallBacks) return true;
    fatal("CFDictionaryCreateMutable", "only the CF-type value callbacks or null are served");
}

// Takes the caller's name because two creation functions share it and the abort message should
// name the right one.
bool array_callbacks(const CFArrayCallBacks* callbacks, const char* function) {
    if (callbacks == nullptr) return false;
    if (callbacks == &kCFTypeArrayCallBacks) return true;
    fatal(function, "only the CF-type array callbacks or null are served");
}

// Entry check used by the dictionary functions below: the handle is tested and cast before any
// field is touched, and the function name goes into the error report.
OpaqueCFDictionary* dictionary(CFDictionaryRef d, const char* function) {
    return checked_as<OpaqueCFDictionary>(d, platform::detail::kDictionaryTypeId, function);
}

OpaqueCFArray* array(CFArrayRef a, const char* function) {
    return checked_as<OpaqueCFArray>(a, platform::detail::kArrayTypeId, function);
}

}  // namespace

extern "C" {

CFTypeID CFDictionaryGetTypeID(void) { return platform::detail::kDictionaryTypeId; }
CFTypeID CFArrayGetTypeID(void) { return platform::detail::kArrayTypeId; }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks) {
    // Callbacks are judged before the capacity, so an unsupported record aborts even when the
    // capacity is negative and would otherwise give NULL.
    const bool keys = dictionary_key_callbacks(key_callbacks);
    const bool values = dictionary_value_callbacks(value_callbacks);
    if (capacity < 0) return nullptr;
    auto* d = new (std::nothrow) OpaqueCFDictionary(keys, values);
    if (d == nullptr) return nullptr;
    try {
        // Capacity is only a reservation made ahead of time; the dictionary grows past it when
        // more keys are set.
        d->entries.reserve(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        delete d;
        return nullptr;
    }
    return d;
}

// Inserts or replaces. On replacement the key stored first stays and the new, equal key is not
// retained; only the value changes hands. Setting "a" to x and then to y leaves one entry, with x
// released and y retained.
void CFDictionarySetValue(CFMutableDictionaryRef d, const void* key, const void* value) {
    auto* dict = dictionary(d, "CFDictionarySetValue");
    if (dict->cf_keys && key == nullptr) fatal("CFDictionarySetValue", "NULL key");
    if (dict->cf_values && value == nullptr) fatal("CFDictionarySetValue", "NULL value");
    // Retain the new value before releasing the old one: they may be the same object.
    if (dict->cf_values) CFRetain(value);
    if (auto* entry = dict->find(key)) {
        if (dict->cf_values) CFRelease(entry->second);
        entry->second = value;
        return;
    }
    // Reached only for a new key, so each stored key is retained exactly once, matching the single
    // release in the destructor.
    if (dict->cf_keys) CFRetain(key);
    try {
        dict->entries.emplace_back(key, value);
    } catch (const std::bad_alloc&) {
        // Aborting here means the references just taken on key and value need no undoing.
        fatal("CFDictionarySetValue", "out of memory");
    }
}

// The result is borrowed: no reference is added, so a caller who needs the value after it is
// replaced or the dictionary goes away must retain it. With raw values, NULL can mean either a
// missing key or a stored NULL.
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
    auto* dict = dictionary(d, "CFDictionaryGetValue");
    // NULL can never have been stored under CF keys, so a lookup reports it as absent, whereas
    // setting it aborts.
    if (dict->cf_keys && key == nullptr) return nullptr;
    const auto* entry = dict->find(key);
    return entry != nullptr ? entry->second : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
    return static_cast<CFIndex>(dictionary(d, "CFDictionaryGetCount")->entries.size());
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callbacks) {
    const bool cf = array_callbacks(callbacks, "CFArrayCreateMutable");
    if (capacity < 0) return nullptr;
    auto* a = new (std::nothrow) OpaqueCFArray(cf);
    if (a == nullptr) return nullptr;
    try {
        a->values.reserve(static_cast<std::size_t>(capacity));
    } catch (const std::bad_alloc&) {
        delete a;
        return nullptr;
    }
    return a;
}

// Copies the pointers out of the caller's list, which may be reused afterwards. A count of zero
// gives an empty array even when the list is NULL; a positive count with a NULL list gives NULL.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks) {
    const bool cf = array_callbacks(callbacks, "CFArrayCreate");
    if (count < 0 || (values == nullptr && count > 0)) return nullptr;
    auto* a = new (std::nothrow) OpaqueCFArray(cf);
    if (a == nullptr) return nullptr;
    try {
        // Reserving the full count up front means the push_back calls in the loop never allocate,
        // which is why the loop can sit outside the try block.
        a->values.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        delete a;
        return nullptr;
    }
    for (CFIndex i = 0; i < count; ++i) {
        if (cf) {
            if (values[i] == nullptr) fatal("CFArrayCreate", "NULL value with CF-type callbacks");
            CFRetain(values[i]);
        }
        a->values.push_back(values[i]);
    }
    return a;
}

void CFArrayAppendValue(CFMutableArrayRef a, const void* value) {
    auto* arr = array(a, "CFArrayAppendValue");
    if (arr->cf_values) {
        if (value == nullptr) fatal("CFArrayAppendValue", "NULL value with CF-type callbacks");
        // Taken before the pointer is stored and balanced by the destructor, since no function
        // here removes an element.
        CFRetain(value);
    }
    try {
        arr->values.push_back(value);
    } catch (const std::bad_alloc&) {
        fatal("CFArrayAppendValue", "out of memory");
    }
}

CFIndex CFArrayGetCount(CFArrayRef a) {
    return static_cast<CFIndex>(array(a, "CFArrayGetCount")->values.size());
}

// Valid indexes run from 0 to the count minus one: with three elements, index 2 works and index 3
// aborts. The pointer returned is borrowed, not retained.
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex index) {
    auto* arr = array(a, "CFArrayGetValueAtIndex");
    if (index < 0 || static_cast<std::size_t>(index) >= arr->values.size()) {
        fatal("CFArrayGetValueAtIndex", "index out of range");
    }
    return arr->values[static_cast<std::size_t>(index)];
}

}  // extern "C"
