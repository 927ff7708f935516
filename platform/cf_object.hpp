#pragma once
// Inside the stand-in library only: the one object model behind every CF type. Each CF
// object is a CfObject (a magic word, its type id and an atomic count) followed by its
// own data; the opaque tags of core_foundation.hpp are completed here as CfObject
// subclasses (single inheritance, so a CF reference and its CfObject share one address).
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core_foundation.hpp"

namespace platform::detail {

inline constexpr std::uint32_t kCfMagic = 0x43464F42;  // "CFOB"

enum : CFTypeID {
    kStringTypeId = 1,
    kNumberTypeId,
    kDataTypeId,
    kDictionaryTypeId,
    kArrayTypeId,
    kUrlTypeId,
};

struct CfObject {
    explicit CfObject(CFTypeID type_id) noexcept;
    virtual ~CfObject();
    CfObject(const CfObject&) = delete;
    CfObject& operator=(const CfObject&) = delete;

    std::uint32_t magic = kCfMagic;
    bool immortal = false;  // interned constants: counts never change, never freed
    CFTypeID type;
    std::atomic<CFIndex> refs{1};
};

// Prints "platform: <function>: <what>" to stderr and aborts, standing in for the
// platform's crash.
[[noreturn]] void fatal(const char* function, const char* what);

// The CfObject at `object`, or fatal() for null or anything that is not one.
const CfObject* checked(CFTypeRef object, const char* function);

// `object` as a T of type `type_id`, or fatal() for null or another type.
template <class T>
T* checked_as(CFTypeRef object, CFTypeID type_id, const char* function) {
    const CfObject* o = checked(object, function);
    if (o->type != type_id) fatal(function, "argument is a CF object of another type");
    return static_cast<T*>(const_cast<CfObject*>(o));
}

// Content equality as the CF-type dictionary key callbacks compare: the same object,
// or two strings, numbers, data or URLs with equal contents.
bool cf_equal(const void* a, const void* b);

// CF objects alive now; an interned constant is taken out of the count once made.
long live_count();
void forget_constant();

bool valid_utf8(const char* text, std::size_t length);

// The string's UTF-8 text.
const std::string& string_text(CFStringRef string);

}  // namespace platform::detail

struct OpaqueCFString final : platform::detail::CfObject {
    explicit OpaqueCFString(std::string t)
        : CfObject(platform::detail::kStringTypeId), text(std::move(t)) {}
    std::string text;
};

struct OpaqueCFNumber final : platform::detail::CfObject {
    explicit OpaqueCFNumber(std::int64_t v) : CfObject(platform::detail::kNumberTypeId), value(v) {}
    std::int64_t value;
};

struct OpaqueCFData final : platform::detail::CfObject {
    OpaqueCFData() : CfObject(platform::detail::kDataTypeId) {}
    std::vector<UInt8> bytes;
};

struct OpaqueCFURL final : platform::detail::CfObject {
    OpaqueCFURL() : CfObject(platform::detail::kUrlTypeId) {}
    std::string path;  // as given, without trailing slashes ("/" stays)
    std::string base;  // working directory for a relative path, else empty
    bool directory = false;
};
