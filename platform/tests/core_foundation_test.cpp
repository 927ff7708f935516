// The CoreFoundation stand-in as a host reads what a component hands out: ownership
// (every Create balanced by one Release leaves nothing alive), strings by content as
// dictionary keys, collections with CF-type and null callbacks, URLs, and the aborts
// that stand in for the platform's crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/core_foundation.hpp"

namespace {

// Every test starts and ends with the same number of live objects.
class CoreFoundation : public ::testing::Test {
protected:
    // The baseline is read before the test body and compared after it, so a test that drops a
    // Release fails even when its own checks pass. An ASSERT that returns early skips the releases
    // below it and may report a leak as well. Constants from CFSTR must stay out of the count,
    // since a test may be the first to intern one.
    void SetUp() override { baseline_ = platform::live_object_count(); }
    void TearDown() override { EXPECT_EQ(platform::live_object_count(), baseline_) << "leaked CF objects"; }
    long baseline_ = 0;
};

// The caller owns the result and must release it. Text that is not valid UTF-8 gives null.
CFStringRef make_string(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// Holds up to 511 bytes of text plus the terminator; longer text fails the check in here instead
// of being cut short silently.
std::string text_of(CFStringRef s) {
    char buffer[512];
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

TEST_F(CoreFoundation, StringsRoundTripUtf8AndRefuseWhatTheyCannotHold) {
    // Covers one-, two- and four-byte sequences: C2 B5 is U+00B5, and F0 9F 8E 9B is U+1F39B,
    // which would need a surrogate pair in UTF-16.
    CFStringRef s = make_string("Threshold L \xC2\xB5s \xF0\x9F\x8E\x9B");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    EXPECT_EQ(text_of(s), "Threshold L \xC2\xB5s \xF0\x9F\x8E\x9B");

    // Exactly fitting (text + terminator) succeeds, one byte less fails and leaves "".
    CFStringRef abc = make_string("abc");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_TRUE(CFStringGetCString(abc, buffer, 4, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_FALSE(CFStringGetCString(abc, buffer, 3, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(CFStringGetCString(abc, nullptr, 4, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(abc, buffer, 4, 0x0600 /* not UTF-8 */));

    // Malformed in five ways: FF never occurs in UTF-8, C0 AF is an overlong slash, ED A0 80
    // encodes the surrogate U+D800, F4 90 80 80 is U+110000, one past the last code point, and the
    // final entry stops after two bytes of a three-byte sequence.
    const char* invalid[] = {"\xff.png", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE2\x82"};
    for (const char* bad : invalid) EXPECT_EQ(make_string(bad), nullptr) << bad;
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "abc", 0x0600), nullptr);

    CFStringRef empty = make_string("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(text_of(empty), "");
    CFRelease(empty);
    CFRelease(abc);
    CFRelease(s);
}

TEST_F(CoreFoundation, RetainAndReleaseCountAndTheLastReleaseFrees) {
    const long before = platform::live_object_count();
    CFStringRef s = make_string("x");
    EXPECT_EQ(platform::live_object_count(), before + 1);
    EXPECT_EQ(platform::retain_count(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(platform::retain_count(s), 2);
    CFRelease(s);
    EXPECT_EQ(platform::retain_count(s), 1);
    EXPECT_EQ(platform::live_object_count(), before + 1);
    CFRelease(s);
    EXPECT_EQ(platform::live_object_count(), before);
}

TEST_F(CoreFoundation, ConstantStringsAreInternedAndSurviveBalancedRetainRelease) {
    CFStringRef a = CFSTR("Untitled");
    EXPECT_EQ(a, CFSTR("Untitled"));
    EXPECT_NE(a, CFSTR("untitled"));
    EXPECT_EQ(text_of(a), "Untitled");
    for (int i = 0; i < 3; ++i) CFRetain(a);
    for (int i = 0; i < 3; ++i) CFRelease(a);
    // Even an unbalanced release does not free a constant.
    CFRelease(a);
    EXPECT_EQ(text_of(a), "Untitled");
    // The count reads LONG_MAX after three retains and four releases, so neither call moves it.
    EXPECT_EQ(platform::retain_count(a), LONG_MAX);
}

TEST_F(CoreFoundation, NumbersHoldSInt32AndRefuseOtherTypes) {
    // Includes zero, both signs and the two ends of the 32-bit range, so a narrower or unsigned
    // store would show.
    const SInt32 values[] = {0, 1, -1, 1635085670, 1349938804, 1416394350, 65536, INT_MIN, INT_MAX};
    for (SInt32 v : values) {
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
        // 7 is not among the test values, so a call that returned true without writing would be
        // caught by the comparison.
        SInt32 out = 7;
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &out));
        EXPECT_EQ(out, v);
        SInt32 untouched = 7;
        // A refused type must leave the output alone, so a default the caller put there survives.
        EXPECT_FALSE(CFNumberGetValue(n, static_cast<CFNumberType>(4), &untouched));
        EXPECT_EQ(untouched, 7);
        CFRelease(n);
    }
    const SInt32 v = 5;
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, static_cast<CFNumberType>(9), &v), nullptr);
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, nullptr), nullptr);
}

TEST_F(CoreFoundation, DataCopiesItsBytes) {
    UInt8 bytes[5] = {'O', 'A', 'S', 'T', 0};
    CFDataRef d = CFDataCreate(kCFAllocatorDefault, bytes, 5);
    ASSERT_NE(d, nullptr);
    // Changing the source after creation tells a copy from a borrowed pointer. The comparison
    // below spans 5 bytes, so it also covers the stored zero byte, matched against the literal's
    // own terminator.
    bytes[0] = 'X';
    EXPECT_EQ(CFGetTypeID(d), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(d), 5);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(d), "OAST", 5), 0);
    CFRelease(d);

    // A null source is accepted with length 0 only; with length 3 it gives null, as does a
    // negative length.
    CFDataRef empty = CFDataCreate(kCFAllocatorDefault, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFDataGetLength(empty), 0);
    EXPECT_NE(CFDataGetBytePtr(empty), nullptr);
    CFRelease(empty);
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, nullptr, 3), nullptr);
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, bytes, -1), nullptr);
}

TEST_F(CoreFoundation, DictionaryKeysCompareByContentAndValuesAreOwned) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(CFGetTypeID(dict), CFDictionaryGetTypeID());

    // Keys made as constants; lookups with separately created strings of equal text.
    const SInt32 type = 1635085670;
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &type);
    CFStringRef name = make_string("Bass/B");
    const UInt8 blob[3] = {1, 2, 3};
    CFDataRef state = CFDataCreate(kCFAllocatorDefault, blob, 3);
    CFDictionarySetValue(dict, CFSTR("type"), n);
    CFDictionarySetValue(dict, CFSTR("name"), name);
    CFDictionarySetValue(dict, CFSTR("plarn_state"), state);
    // One reference from the create call and one from the dictionary. The releases below leave the
    // dictionary as sole owner of n and state, while name keeps its reference here for the last
    // part of the test.
    EXPECT_EQ(platform::retain_count(n), 2);
    EXPECT_EQ(platform::retain_count(state), 2);
    CFRelease(n);
    CFRelease(state);
    EXPECT_EQ(CFDictionaryGetCount(dict), 3);

    // A separate object with the same text, so the lookup cannot succeed by address.
    CFStringRef key = make_string("plarn_state");
    const void* found = CFDictionaryGetValue(dict, key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(CFGetTypeID(found), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(found)), 3);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Plarn_state")), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("missing")), nullptr);

    // A created key equal to a stored one replaces the value: the count stays, the old
    // value is released, the new one retained.
    CFStringRef renamed = make_string("A");
    // The dictionary held the last reference to state, so this call also frees it, and found must
    // not be used from here on. renamed goes from 1 reference to 2.
    CFDictionarySetValue(dict, key, renamed);
    EXPECT_EQ(CFDictionaryGetCount(dict), 3);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("plarn_state")), renamed);
    EXPECT_EQ(platform::retain_count(renamed), 2);
    // Setting the same value again keeps one reference for the dictionary.
    CFDictionarySetValue(dict, CFSTR("plarn_state"), renamed);
    EXPECT_EQ(platform::retain_count(renamed), 2);
    CFRelease(key);
    CFRelease(renamed);

    // Releasing the dictionary releases every key and value it holds.
    CFRetain(name);
    // One from make_string, one from the dictionary and one from the CFRetain above. The
    // dictionary gives up its own, which leaves the two released at the end.
    EXPECT_EQ(platform::retain_count(name), 3);
    CFRelease(dict);
    EXPECT_EQ(platform::retain_count(name), 2);
    CFRelease(name);
    CFRelease(name);
}

TEST_F(CoreFoundation, DictionariesWithNullCallbacksHoldRawPointers) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, nullptr, nullptr);
    int a = 1, b = 2;
    CFDictionarySetValue(dict, &a, &b);
    // A null value still makes an entry. The count of 2 is what shows it, since
    // CFDictionaryGetValue returns null for a missing key too.
    CFDictionarySetValue(dict, &b, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, &a), &b);
    int a_copy = 1;
    EXPECT_EQ(CFDictionaryGetValue(dict, &a_copy), nullptr);  // by address, not content
    CFRelease(dict);
}

TEST_F(CoreFoundation, NumberAndDataKeysCompareByContentToo) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const SInt32 v = 12;
    CFNumberRef k1 = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
    CFNumberRef k2 = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
    CFDictionarySetValue(dict, k1, CFSTR("twelve"));
    // The key is found by content, but the value is compared by pointer, which works because CFSTR
    // gives the same object for equal text.
    EXPECT_EQ(CFDictionaryGetValue(dict, k2), CFSTR("twelve"));
    // A string "12" is not the number 12.
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("12")), nullptr);
    CFRelease(k1);
    CFRelease(k2);
    CFRelease(dict);
}

TEST_F(CoreFoundation, ArraysWithCfTypeCallbacksRetainAndWithNullHoldRawPointers) {
    CFStringRef upward = make_string("Upward");
    CFStringRef downward = make_string("Downward");
    const void* values[] = {upward, downward};
    CFArrayRef fixed = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(CFGetTypeID(fixed), CFArrayGetTypeID());
    EXPECT_EQ(CFArrayGetCount(fixed), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(fixed, 1), downward);
    EXPECT_EQ(platform::retain_count(upward), 2);

    CFMutableArrayRef grown = CFArrayCreateMutable(kCFAllocatorDefault, 3, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(grown, upward);
    CFArrayAppendValue(grown, upward);
    // One held here, one by fixed and two by grown, since an object appended twice is retained
    // twice. The count of grown is 2, not the capacity of 3 passed at creation.
    EXPECT_EQ(platform::retain_count(upward), 4);
    EXPECT_EQ(CFArrayGetCount(grown), 2);
    CFRelease(grown);
    CFRelease(fixed);
    EXPECT_EQ(platform::retain_count(upward), 1);
    EXPECT_EQ(platform::retain_count(downward), 1);
    CFRelease(upward);
    CFRelease(downward);

    // The factory-presets form: raw pointers to records the array never touches.
    struct Preset {
        SInt32 number;
    } presets[2] = {{0}, {1}};
    // The null callbacks matter: the presets live on the stack and are not CF objects, so a retain
    // or release would treat a plain record as one. The records have to outlive the array's use of
    // them.
    CFMutableArrayRef raw = CFArrayCreateMutable(kCFAllocatorDefault, 2, nullptr);
    CFArrayAppendValue(raw, &presets[0]);
    CFArrayAppendValue(raw, &presets[1]);
    EXPECT_EQ(static_cast<const Preset*>(CFArrayGetValueAtIndex(raw, 1))->number, 1);
    CFRelease(raw);

    CFArrayRef empty = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFArrayGetCount(empty), 0);
    CFRelease(empty);
    EXPECT_EQ(CFArrayCreate(kCFAllocatorDefault, nullptr, 1, nullptr), nullptr);
}

// With resolve set, a relative path comes back joined to its base directory; otherwise it comes
// back as it was given. Path and terminator must fit in the 4096 bytes.
std::string representation(CFURLRef url, bool resolve) {
    UInt8 buffer[4096];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, resolve ? 1 : 0, buffer, sizeof buffer));
    return reinterpret_cast<const char*>(buffer);
}

TEST_F(CoreFoundation, DirectoryUrlsGiveBackTheirPath) {
    // The same result is expected with and without resolving, since these paths start at the root.
    // A trailing slash is dropped, but the root keeps one: "//" gives "/".
    struct Case {
        const char* path;
        const char* absolute;
    } cases[] = {
        {"/tmp/T/B.component", "/tmp/T/B.component"},
        {"/tmp/T/B.component/", "/tmp/T/B.component"},
        {"/", "/"},
        {"//", "/"},
    };
    for (const auto& c : cases) {
        CFStringRef path = make_string(c.path);
        CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, 1);
        // Released before the URL is read, so the URL cannot depend on the caller's reference to
        // the string.
        CFRelease(path);
        ASSERT_NE(url, nullptr) << c.path;
        EXPECT_EQ(CFGetTypeID(url), CFURLGetTypeID());
        EXPECT_EQ(representation(url, true), c.absolute) << c.path;
        EXPECT_EQ(representation(url, false), c.absolute) << c.path;
        CFRelease(url);
    }

    // A relative path resolves against the working directory it was made in.
    char cwd[4096];
    // The working directory must not change between this call and the creation of the URL, or the
    // expected prefix would name another directory.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CFURLRef rel = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("a/b"), kCFURLPOSIXPathStyle, 0);
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(representation(rel, false), "a/b");
    EXPECT_EQ(representation(rel, true), std::string(cwd) + "/a/b");
    // Too small by one byte for the text and its terminator.
    UInt8 small[3];
    // "a/b" has 3 characters and needs 4 bytes, so a size of 3 is refused and 4 is just enough.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(rel, 0, small, 3));
    UInt8 fits[4];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(rel, 0, fits, 4));
    CFRelease(rel);

    EXPECT_EQ(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR(""), kCFURLPOSIXPathStyle, 1), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/x"), static_cast<CFURLPathStyle>(2), 1),
              nullptr);
}

TEST_F(CoreFoundation, ConstantsHaveThePlatformValues) {
    EXPECT_EQ(kCFStringEncodingUTF8, 0x08000100u);
    EXPECT_EQ(kCFNumberSInt32Type, 3);
    EXPECT_EQ(kCFURLPOSIXPathStyle, 0);
    EXPECT_EQ(kCFAllocatorDefault, nullptr);
    static_assert(sizeof(CFIndex) == 8 && sizeof(CFTypeID) == 8 && sizeof(Boolean) == 1);
    static_assert(std::is_same_v<CFIndex, long> && std::is_same_v<CFTypeID, unsigned long>);
    static_assert(std::is_same_v<std::underlying_type_t<CFNumberType>, CFIndex>);
    static_assert(std::is_same_v<std::underlying_type_t<CFURLPathStyle>, CFIndex>);
    const CFTypeID ids[] = {CFStringGetTypeID(), CFNumberGetTypeID(), CFDataGetTypeID(),
                            CFDictionaryGetTypeID(), CFArrayGetTypeID(), CFURLGetTypeID()};
    // Compares the 15 pairs that six ids form; two equal ids would let a type check accept the
    // wrong kind of object.
    for (std::size_t a = 0; a < 6; ++a) {
        for (std::size_t b = a + 1; b < 6; ++b) EXPECT_NE(ids[a], ids[b]);
    }
}

using CoreFoundationDeath = CoreFoundation;

TEST_F(CoreFoundationDeath, NullAndForeignArgumentsAbortWithAMessage) {
    // The threadsafe style starts the test binary anew for a death check and replays this test up
    // to that statement, rather than carrying on from a bare fork. The aborts happen in the child
    // process, so the live count here is unaffected and s and a still have to be released.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CFRetain(nullptr), "CFRetain: called with NULL");
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease: called with NULL");
    EXPECT_DEATH(CFGetTypeID(nullptr), "CFGetTypeID: called with NULL");
    CFStringRef s = make_string("x");
    // The cast gets past the compiler, so the mismatch has to be found at run time from the object
    // itself.
    EXPECT_DEATH(CFDataGetLength(reinterpret_cast<CFDataRef>(s)), "CFDataGetLength: argument is a CF object of another type");
    const void* one[] = {s};
    CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, one, 1, &kCFTypeArrayCallBacks);
    // With one element, only index 0 is valid: 1 tests the upper bound and -1 the lower.
    EXPECT_DEATH(CFArrayGetValueAtIndex(a, 1), "index out of range");
    EXPECT_DEATH(CFArrayGetValueAtIndex(a, -1), "index out of range");
    CFRelease(a);
    CFRelease(s);
}

}  // namespace
