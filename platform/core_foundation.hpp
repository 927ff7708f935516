#pragma once
// The CoreFoundation subset an Audio Unit component and its host exchange, declared
// with the platform's names, values and C signatures for Linux, where the stand-in
// library (libplarn_platform.so) supplies the functions. On macOS, plarn/au/au_platform.hpp
// includes the system's own headers instead.
//
// Ownership as on the platform: a function whose name holds Create or Copy hands the
// caller one reference; Get functions lend. CFRetain and CFRelease of null abort with a
// message, as the platform crashes there, so a test catches what would crash on macOS;
// so does any other call handed null or an object of the wrong type where the platform
// would crash. Objects are immutable except the mutable dictionaries and arrays, which
// (as on the platform) one thread at a time may change. Reference counts are atomic.
// [any-thread] for every function.
#include <cstdint>

#define PLARN_PLATFORM_API __attribute__((visibility("default")))

extern "C" {

typedef std::uint8_t Boolean;  // any non-zero value is true
typedef std::uint8_t UInt8;
typedef std::uint8_t Byte;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef unsigned int UInt32;
typedef int SInt32;
// uint64_t / int64_t are what the platform's 64-bit types are on macOS.
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned long ByteCount;

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const struct OpaqueCFAllocator* CFAllocatorRef;
typedef const struct OpaqueCFString* CFStringRef;
typedef const struct OpaqueCFNumber* CFNumberRef;
typedef const struct OpaqueCFData* CFDataRef;
typedef const struct OpaqueCFDictionary* CFDictionaryRef;
typedef struct OpaqueCFDictionary* CFMutableDictionaryRef;
typedef const struct OpaqueCFArray* CFArrayRef;
typedef struct OpaqueCFArray* CFMutableArrayRef;
typedef const struct OpaqueCFURL* CFURLRef;
typedef CFTypeRef CFPropertyListRef;  // a dictionary, array, string, number or data

enum { kCFStringEncodingUTF8 = 0x08000100 };

enum CFNumberType : CFIndex { kCFNumberSInt32Type = 3 };
enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };

// The callback records stay opaque: only these symbols' addresses, or null, are passed.
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;
struct CFArrayCallBacks;

// The default allocator: a data symbol whose value is null. Every allocator argument
// is accepted and ignored.
PLARN_PLATFORM_API extern const CFAllocatorRef kCFAllocatorDefault;

// With these, a collection retains what it holds, releases it when freed, and (for
// dictionary keys) compares strings, numbers, data and URLs by content.
PLARN_PLATFORM_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
PLARN_PLATFORM_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
PLARN_PLATFORM_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// --- core ---
PLARN_PLATFORM_API CFTypeRef CFRetain(CFTypeRef object);  // answers its argument
PLARN_PLATFORM_API void CFRelease(CFTypeRef object);      // frees at zero
PLARN_PLATFORM_API CFTypeID CFGetTypeID(CFTypeRef object);

// --- strings (UTF-8 is the one encoding served) ---
// Null for invalid UTF-8 and for any other encoding.
PLARN_PLATFORM_API CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator,
                                                         const char* text,
                                                         CFStringEncoding encoding);
// False when the encoding is not UTF-8, the buffer is null, or the text and its
// terminator do not fit in `size` bytes; the buffer then holds an empty text (when
// size > 0).
PLARN_PLATFORM_API Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                                              CFStringEncoding encoding);
PLARN_PLATFORM_API CFTypeID CFStringGetTypeID(void);

// --- numbers (32-bit signed is the one type served) ---
// Null for another type or a null value pointer.
PLARN_PLATFORM_API CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type,
                                              const void* value);
// False (nothing written) for another type; false with a best attempt written when
// the conversion is lossy or out of range.
PLARN_PLATFORM_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* out);
PLARN_PLATFORM_API CFTypeID CFNumberGetTypeID(void);

// --- data ---
// Copies the bytes; null for a negative length or null bytes with a positive length.
PLARN_PLATFORM_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes,
                                          CFIndex length);
PLARN_PLATFORM_API const UInt8* CFDataGetBytePtr(CFDataRef data);  // never null
PLARN_PLATFORM_API CFIndex CFDataGetLength(CFDataRef data);
PLARN_PLATFORM_API CFTypeID CFDataGetTypeID(void);

// --- dictionaries ---
// Key and value callbacks: the kCFType... records, or null for raw pointers (keys then
// compare by address). Keys keep the order in which they were first set.
PLARN_PLATFORM_API CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* key_callbacks,
    const CFDictionaryValueCallBacks* value_callbacks);
// Replaces the value of an equal key (the key first stored stays).
PLARN_PLATFORM_API void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key,
                                             const void* value);
// Borrowed; null when absent.
PLARN_PLATFORM_API const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
PLARN_PLATFORM_API CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
PLARN_PLATFORM_API CFTypeID CFDictionaryGetTypeID(void);

// --- arrays ---
// Callbacks: &kCFTypeArrayCallBacks (retained CF objects) or null (raw pointers).
PLARN_PLATFORM_API CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values,
                                            CFIndex count, const CFArrayCallBacks* callbacks);
PLARN_PLATFORM_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator,
                                                          CFIndex capacity,
                                                          const CFArrayCallBacks* callbacks);
PLARN_PLATFORM_API void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
PLARN_PLATFORM_API CFIndex CFArrayGetCount(CFArrayRef array);
// Aborts with a message for an index outside 0 .. count - 1.
PLARN_PLATFORM_API const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
PLARN_PLATFORM_API CFTypeID CFArrayGetTypeID(void);

// --- file URLs (POSIX style is the one style served) ---
// Null for an empty path or another style. A relative path is taken against the
// working directory at creation.
PLARN_PLATFORM_API CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator,
                                                          CFStringRef path,
                                                          CFURLPathStyle style,
                                                          Boolean is_directory);
// The path without a trailing slash ("/" stays "/"); with resolve_against_base a
// relative path comes out absolute. False when it does not fit with its terminator.
PLARN_PLATFORM_API Boolean CFURLGetFileSystemRepresentation(CFURLRef url,
                                                            Boolean resolve_against_base,
                                                            UInt8* buffer, CFIndex size);
PLARN_PLATFORM_API CFTypeID CFURLGetTypeID(void);

}  // extern "C"

namespace platform {
// [any-thread] The interned string behind CFSTR: made once per distinct text and never
// freed; retaining and releasing it is harmless. Aborts for invalid UTF-8.
PLARN_PLATFORM_API CFStringRef constant_string(const char* text);
// [any-thread] Test aids: the current reference count of an object (constant strings
// answer a large fixed count), and the number of CF objects alive in the process
// (constant strings not counted).
PLARN_PLATFORM_API CFIndex retain_count(CFTypeRef object);
PLARN_PLATFORM_API long live_object_count();
}  // namespace platform

// A constant string as the platform's macro gives one: not the caller's to release.
#define CFSTR(text) (::platform::constant_string("" text ""))
