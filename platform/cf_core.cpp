// The CF object model, strings, numbers and data of the stand-in library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/cf_object.hpp"

namespace platform::detail {
namespace {
// Number of objects alive, constants excluded. Relaxed ordering is enough because it is only a
// tally and no other data is published through it.
std::atomic<long> g_live{0};
}

long live_count() { return g_live.load(std::memory_order_relaxed); }
// Takes a constant out of the tally after its constructor counted it. Call it once for each object
// made immortal, as the destructor skips those.
void forget_constant() { g_live.fetch_sub(1, std::memory_order_relaxed); }

CfObject::CfObject(CFTypeID type_id) noexcept : type(type_id) {
    g_live.fetch_add(1, std::memory_order_relaxed);
}

CfObject::~CfObject() {
    magic = 0;
    // Immortal objects were already subtracted by forget_constant; counting them again would push
    // the tally too low.
    if (!immortal) g_live.fetch_sub(1, std::memory_order_relaxed);
}

void fatal(const char* function, const char* what) {
    std::fprintf(stderr, "platform: %s: %s\n", function, what);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

const CfObject* checked(CFTypeRef object, const char* function) {
    if (object == nullptr) fatal(function, "called with NULL");
    const auto* o = static_cast<const CfObject*>(object);
    // Catches a pointer that is no CF object at all, or one freed and reused.
    if (o->magic != kCfMagic) fatal(function, "argument is not a live CF object");
    return o;
}

// The reference points into the string object and lasts only as long as that object does.
const std::string& string_text(CFStringRef string) {
    return checked_as<const OpaqueCFString>(string, kStringTypeId, "CFString")->text;
}

// Strict check: besides malformed sequences it refuses overlong forms, surrogates and values above
// 0x10FFFF. For E2 82 AC the lead gives cp 0x02, the next byte makes it 0x82 and the last 0x20AC,
// which passes, and i moves on by 3.
bool valid_utf8(const char* text, std::size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its followers must all fit: with 2 bytes left and extra 2, a byte is
        // missing. This keeps the loop below from reading past length.
        if (length - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest value that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const std::uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Key comparison for dictionaries with CF keys. Identity is tested first, so the same pointer
// matches without being checked; two different non-null pointers must both be live objects or the
// process aborts.
bool cf_equal(const void* a, const void* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    const CfObject* x = checked(a, "CFDictionary key");
    const CfObject* y = checked(b, "CFDictionary key");
    // Equality never crosses types, and this test is what makes the static casts below valid.
    if (x->type != y->type) return false;
    switch (x->type) {
        case kStringTypeId:
            return static_cast<const OpaqueCFString*>(x)->text ==
                   static_cast<const OpaqueCFString*>(y)->text;
        case kNumberTypeId:
            return static_cast<const OpaqueCFNumber*>(x)->value ==
                   static_cast<const OpaqueCFNumber*>(y)->value;
        case kDataTypeId:
            return static_cast<const OpaqueCFData*>(x)->bytes ==
                   static_cast<const OpaqueCFData*>(y)->bytes;
        case kUrlTypeId: {
            const auto* u = static_cast<const OpaqueCFURL*>(x);
            const auto* v = static_cast<const OpaqueCFURL*>(y);
            return u->path == v->path && u->base == v->base && u->directory == v->directory;
        }
        default:
            // Types without a case, such as arrays and dictionaries, match only by identity, which
            // was settled at the top.
            return false;
    }
}

}  // namespace platform::detail

using platform::detail::checked;
using platform::detail::checked_as;
using platform::detail::fatal;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object) {
    const auto* o = checked(object, "CFRetain");
    // Relaxed suffices because the caller must already hold a reference, so the object cannot
    // vanish during the increment. The cast is needed since handles point to const objects while
    // the count changes.
    if (!o->immortal) const_cast<platform::detail::CfObject*>(o)->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    auto* o = const_cast<platform::detail::CfObject*>(checked(object, "CFRelease"));
    if (o->immortal) return;
    // Release ordering publishes this thread's writes to the object, and acquire lets the thread
    // that drops the last reference see everyone's before it deletes. The old count decides: going
    // from 1 to 0 deletes.
    const CFIndex before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) fatal("CFRelease", "object released more often than retained");
    if (before == 1) delete o;
}

CFTypeID CFGetTypeID(CFTypeRef object) { return checked(object, "CFGetTypeID")->type; }

CFTypeID CFStringGetTypeID(void) { return platform::detail::kStringTypeId; }
CFTypeID CFNumberGetTypeID(void) { return platform::detail::kNumberTypeId; }
CFTypeID CFDataGetTypeID(void) { return platform::detail::kDataTypeId; }

// A NULL text aborts, while an encoding other than UTF-8 or malformed bytes return NULL, so
// callers must test the result.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr) fatal("CFStringCreateWithCString", "called with a NULL text");
    if (encoding != kCFStringEncodingUTF8) return nullptr;
    const std::size_t length = std::strlen(text);
    if (!platform::detail::valid_utf8(text, length)) return nullptr;
    return new (std::nothrow) OpaqueCFString(std::string(text, length));
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                           CFStringEncoding encoding) {
    const std::string& text = platform::detail::string_text(string);
    if (buffer == nullptr || size <= 0) return 0;
    // The terminator needs room too: "abc" requires a size of at least 4. When it does not fit,
    // nothing is truncated; the buffer becomes an empty string and 0 is returned.
    if (encoding != kCFStringEncodingUTF8 || text.size() + 1 > static_cast<std::size_t>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (type != kCFNumberSInt32Type || value == nullptr) return nullptr;
    SInt32 v = 0;
    // Copying bytes puts no alignment demand on the caller's pointer.
    std::memcpy(&v, value, sizeof v);
    return new (std::nothrow) OpaqueCFNumber(v);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out) {
    const auto* n = checked_as<const OpaqueCFNumber>(number, platform::detail::kNumberTypeId,
                                                     "CFNumberGetValue");
    if (type != kCFNumberSInt32Type || out == nullptr) return 0;
    const auto v = static_cast<SInt32>(n->value);
    std::memcpy(out, &v, sizeof v);
    // The output has been written by now whatever the result; 1 means the stored number survived
    // the narrowing unchanged.
    return v == n->value ? 1 : 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto* d = new (std::nothrow) OpaqueCFData();
    if (d == nullptr) return nullptr;
    try {
        // One byte more than asked, so that the byte pointer is never null.
        d->bytes.reserve(static_cast<std::size_t>(length) + 1);
        // Stays within the reserved space, so the buffer is not reallocated and keeps its spare
        // byte; the reported length is still the one asked for.
        d->bytes.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        delete d;
        return nullptr;
    }
    return d;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return checked_as<const OpaqueCFData>(data, platform::detail::kDataTypeId, "CFDataGetBytePtr")
        ->bytes.data();
}

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(
        checked_as<const OpaqueCFData>(data, platform::detail::kDataTypeId, "CFDataGetLength")
            ->bytes.size());
}

}  // extern "C"

namespace platform {

// Returns one shared object per distinct text, so repeated calls with equal text give the same
// pointer. Callers may retain and release it freely, since both leave immortal objects alone.
CFStringRef constant_string(const char* text) {
    static std::mutex mutex;
    // Never destroyed: constants outlive every static destructor that might use one.
    static auto* table = new std::map<std::string, OpaqueCFString*>();
    if (text == nullptr) detail::fatal("CFSTR", "called with NULL");
    std::string key(text);
    if (!detail::valid_utf8(key.data(), key.size())) detail::fatal("CFSTR", "text is not UTF-8");
    // Held from lookup to insertion, so two threads asking for the same new text cannot each
    // create an object.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table->find(key);
    if (it != table->end()) return it->second;
    auto* s = new OpaqueCFString(key);
    // Set before the object is visible to other threads, so no CFRelease can ever count it down.
    s->immortal = true;
    detail::forget_constant();
    table->emplace(std::move(key), s);
    return s;
}

CFIndex retain_count(CFTypeRef object) {
    const auto* o = detail::checked(object, "retain_count");
    // Constants keep no meaningful count, so they report the largest value. For other objects the
    // number is a snapshot that another thread may change at once.
    if (o->immortal) return std::numeric_limits<CFIndex>::max();
    return o->refs.load(std::memory_order_relaxed);
}

long live_object_count() { return detail::live_count(); }

}  // namespace platform
