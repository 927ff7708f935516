// The CF-valued properties through the test host, read back with the CF stand-in as
// a host reads what the component hands out: ClassInfo state and its restore,
// parameter descriptions and texts, presets, the Cocoa view and MIDI output names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plarn/au/au_cf_properties.hpp"
#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;

constexpr AudioUnitParameterID kThresholdL = 0xB4E548;
constexpr AudioUnitParameterID kLookahead = 0x1D2113;
constexpr AudioUnitParameterID kBoolean = 0x33859E;
constexpr AudioUnitParameterID kDirection = 0xE2BE0A;
// Stands for an ID the product does not have; the tests expect it to be refused.
constexpr AudioUnitParameterID kUnknown = 0x7777777;

// One reference the test owns.
class Owned {
public:
    // Takes over a reference without retaining it, so pass only objects from a Create call or a
    // property get that hands over ownership. Null is accepted and releases nothing.
    explicit Owned(CFTypeRef object = nullptr) : object_(object) {}
    ~Owned() {
        if (object_ != nullptr) CFRelease(object_);
    }
    // A copy would release the same reference twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    CFTypeRef get() const { return object_; }
    template <class T>
    T as() const {
        return static_cast<T>(object_);
    }

private:
    CFTypeRef object_;
};

// Borrows the string and releases nothing. The marker texts let a wrong type or an overlong string
// show up as a readable mismatch instead of a crash.
std::string text(CFTypeRef string) {
    if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return "<not a string>";
    char buffer[512];
    return CFStringGetCString(static_cast<CFStringRef>(string), buffer, sizeof(buffer), kCFStringEncodingUTF8) != 0
               ? std::string(buffer)
               : "<too long>";
}

SInt32 number(CFTypeRef value) {
    // The value that stays when the object is null or not a number; no expectation in these tests
    // uses it.
    SInt32 n = -12345;
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n);
    }
    return n;
}

std::vector<std::string> texts(CFArrayRef array) {
    std::vector<std::string> list;
    // The array keeps ownership of its elements, so they are read without being wrapped in Owned.
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) list.push_back(text(CFArrayGetValueAtIndex(array, i)));
    return list;
}

// The caller receives a reference and must release it, usually by wrapping the result in Owned. If
// the get fails the result stays null, and the failed expectations mark the test.
CFPropertyListRef class_info(const TestHost& host) {
    CFPropertyListRef dict = nullptr;
    UInt32 size = sizeof(dict);
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ClassInfo, 0, 0, &dict, &size), noErr);
    EXPECT_EQ(size, 8u);
    return dict;
}

AUPreset present(const TestHost& host) {
    // -99 is a number no test sets, so a get that writes nothing cannot pass for a real preset.
    AUPreset preset{-99, nullptr};
    EXPECT_EQ(host.get(kAudioUnitProperty_PresentPreset, 0, 0, preset), noErr);
    return preset;
}

// The present preset as {number, name}, the name released.
std::pair<SInt32, std::string> present_pair(const TestHost& host) {
    const AUPreset preset = present(host);
    // Released only after the return value has copied the text, because locals are destroyed once
    // the return expression is done.
    const Owned name(preset.presetName);
    return {preset.presetNumber, preset.presetName != nullptr ? text(preset.presetName) : "<null>"};
}

float param(const TestHost& host, AudioUnitParameterID id) {
    // Lies outside the tested threshold range of -60 to 0, so an unwritten value is noticed.
    float value = -999.0f;
    EXPECT_EQ(host.get_parameter(id, value), noErr);
    return value;
}

// Must outlive its registration with the host, since the listener keeps a plain pointer to it as
// ref_con. The tests declare it after the host, so nothing may notify while the host is being
// closed.
struct ListenerCount {
    int calls = 0;
    AudioUnitPropertyID last = 0;
    static void proc(void* ref_con, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        auto* self = static_cast<ListenerCount*>(ref_con);
        ++self->calls;
        self->last = id;
    }
};

CFMutableDictionaryRef dictionary() {
    // These callbacks make the dictionary retain its keys and values, which is why the setters
    // below can release their own references on return.
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Setting a key that is already there replaces its value, as CFDictionarySetValue does.
void set_number(CFMutableDictionaryRef dict, const char* key, SInt32 value) {
    const Owned k(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    const Owned n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
    CFDictionarySetValue(dict, k.get(), n.get());
}

void set_string(CFMutableDictionaryRef dict, const char* key, const char* value) {
    const Owned k(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    const Owned v(CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8));
    CFDictionarySetValue(dict, k.get(), v.get());
}

void set_data(CFMutableDictionaryRef dict, const char* key, const std::vector<UInt8>& bytes) {
    // The key is made at run time because CFSTR takes only literals.
    const Owned k(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    const Owned v(CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
    CFDictionarySetValue(dict, k.get(), v.get());
}

OSStatus set_class_info(const TestHost& host, CFTypeRef dict) {
    // The property's value is the reference itself, so the host passes the address of a pointer
    // and the pointer's size, 8 bytes, not the dictionary's address.
    const CFPropertyListRef value = dict;
    return host.set_property(kAudioUnitProperty_ClassInfo, 0, 0, &value, sizeof(value));
}

std::vector<UInt8> state_of(CFTypeRef dict) {
    const void* blob = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), CFSTR("plarn_state"));
    // A missing entry and one of another type both give an empty vector, so callers that need a
    // state must check its size.
    if (blob == nullptr || CFGetTypeID(blob) != CFDataGetTypeID()) return {};
    const auto data = static_cast<CFDataRef>(blob);
    // Copies the bytes, so the result stays valid after the dictionary is released.
    return std::vector<UInt8>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
}

// Checks both the content and the ownership of a dictionary handed to the host. The inner scope
// ends the host's and the dictionary's lives before the live objects are counted again.
TEST(AuClassInfo, GetHoldsTheSixKeysAndTheCallerOwnsTheDictionary) {
    // Taken before the host opens, so that objects made while opening are part of the balance too.
    const long live = platform::live_object_count();
    {
        TestHost host;
        ASSERT_EQ(host.open_status(), noErr);
        const Owned dict(class_info(host));
        ASSERT_NE(dict.get(), nullptr);
        ASSERT_EQ(CFGetTypeID(dict.get()), CFDictionaryGetTypeID());
        const auto d = dict.as<CFDictionaryRef>();
        EXPECT_EQ(CFDictionaryGetCount(d), 6);
        EXPECT_EQ(number(CFDictionaryGetValue(d, CFSTR("type"))), 1635085670);
        EXPECT_EQ(number(CFDictionaryGetValue(d, CFSTR("subtype"))), 1349938804);
        EXPECT_EQ(number(CFDictionaryGetValue(d, CFSTR("manufacturer"))), 1416394350);
        EXPECT_EQ(number(CFDictionaryGetValue(d, CFSTR("version"))), 65536);
        EXPECT_EQ(text(CFDictionaryGetValue(d, CFSTR("name"))), "Untitled");
        const std::vector<UInt8> state = state_of(dict.get());
        // An assertion, not an expectation, because the next line reads the first four bytes.
        ASSERT_EQ(state.size(), 1620u);
        EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "OAST");
        // One reference means that the host's release frees the dictionary and that the component
        // keeps no hold on it.
        EXPECT_EQ(platform::retain_count(dict.get()), 1);

        // One byte less than a pointer: the call must be refused and the output left as it was.
        UInt32 small = 7;
        CFPropertyListRef none = nullptr;
        EXPECT_EQ(host.get_property(kAudioUnitProperty_ClassInfo, 0, 0, &none, &small), kAudioUnitErr_InvalidPropertyValue);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(platform::live_object_count(), live) << "nothing the component made outlives its owner";
}

// Saves at -42, moves to -10, then sets back a dictionary built by hand around the saved state.
// Reading -42 again shows that the value came from the state.
TEST(AuClassInfo, SettingAnEditedCopyBackRestoresAtOnceAndRenamesThePreset) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ListenerCount listener;
    ASSERT_EQ(host.add_listener(kAudioUnitProperty_PresentPreset, &ListenerCount::proc, &listener), noErr);

    ASSERT_EQ(host.set_parameter(kThresholdL, -42.0f), noErr);
    const Owned saved(class_info(host));
    ASSERT_EQ(host.set_parameter(kThresholdL, -10.0f), noErr);

    // The host's edited copy: our state, a name of its own.
    const Owned copy(dictionary());
    // Owned hands out a const reference; the cast is valid because dictionary() made a mutable
    // object.
    auto* edited = const_cast<CFMutableDictionaryRef>(copy.as<CFDictionaryRef>());
    // These three must match the component's own values when present; a different one makes the
    // whole dictionary be refused, as the bad-dictionary test shows.
    set_number(edited, "type", 1635085670);
    set_number(edited, "subtype", 1349938804);
    set_number(edited, "manufacturer", 1416394350);
    set_string(edited, "name", "Given name");
    set_data(edited, "plarn_state", state_of(saved.get()));
    EXPECT_EQ(set_class_info(host, copy.get()), noErr);
    // Read with no render in between, so the restore has to take effect inside the set call.
    EXPECT_EQ(param(host, kThresholdL), -42.0f);
    // A name that arrives through ClassInfo is shown under preset number -1, the same number the
    // initial "Untitled" has.
    EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-1, "Given name"}));
    // One set gives one notification, although both state and name changed.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.last, kAudioUnitProperty_PresentPreset);

    // The dictionary handed back names the new preset.
    const Owned again(class_info(host));
    EXPECT_EQ(text(CFDictionaryGetValue(again.as<CFDictionaryRef>(), CFSTR("name"))), "Given name");
}

// A dictionary with a name and no plarn_state is accepted: the preset is renamed and the threshold
// stays at the -20 set before.
TEST(AuClassInfo, WithoutStateTheNameStillCountsAndTheAnswerIsNoErr) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.set_parameter(kThresholdL, -20.0f), noErr);
    const Owned dict(dictionary());
    set_string(const_cast<CFMutableDictionaryRef>(dict.as<CFDictionaryRef>()), "name", "Only a name");
    EXPECT_EQ(set_class_info(host, dict.get()), noErr);
    EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-1, "Only a name"}));
    EXPECT_EQ(param(host, kThresholdL), -20.0f);
}

// The good state is captured at -25 and the threshold then moved to -7. Each case must leave -7
// and "Untitled", so a restore that slipped through would show as -25.
TEST(AuClassInfo, BadDictionariesGiveAClearCodeAndLoseNoState) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.set_parameter(kThresholdL, -25.0f), noErr);
    const Owned good(class_info(host));
    std::vector<UInt8> corrupt = state_of(good.get());
    // Half of the blob, so its opening bytes are right and the rest is missing.
    corrupt.resize(corrupt.size() / 2);
    // Starts with the same four characters as a real state, so the check cannot pass on those
    // alone.
    const std::vector<UInt8> foreign{'O', 'A', 'S', 'T', 1, 2, 3, 4, 5, 6, 7, 8};

    const Owned not_a_dictionary(CFStringCreateWithCString(kCFAllocatorDefault, "text", kCFStringEncodingUTF8));
    const Owned state_not_data(dictionary());
    set_string(const_cast<CFMutableDictionaryRef>(state_not_data.as<CFDictionaryRef>()), "plarn_state", "OAST");
    const Owned corrupt_state(dictionary());
    set_data(const_cast<CFMutableDictionaryRef>(corrupt_state.as<CFDictionaryRef>()), "plarn_state", corrupt);
    const Owned foreign_state(dictionary());
    set_data(const_cast<CFMutableDictionaryRef>(foreign_state.as<CFDictionaryRef>()), "plarn_state", foreign);
    const Owned empty_state(dictionary());
    // The braces make an empty vector, giving a data object of length 0, which differs from having
    // no plarn_state key.
    set_data(const_cast<CFMutableDictionaryRef>(empty_state.as<CFDictionaryRef>()), "plarn_state", {});

    // Another plug-in's dictionary: its state and its name are refused together.
    const auto other_plugin = [&](const char* key, bool as_text) {
        // Everything here but the one identity key would be accepted: the state is valid and the
        // name usable. If the mismatch were missed, the loop would see -25 or "Theirs". The
        // returned reference is adopted by an Owned below.
        CFMutableDictionaryRef d = dictionary();
        set_string(d, "name", "Theirs");
        set_data(d, "plarn_state", state_of(good.get()));
        if (as_text) {
            set_string(d, key, "aumf");
        } else {
            // Differs from the type, subtype and manufacturer values the first test reads, so it
            // serves as a mismatch for each.
            set_number(d, key, 0x41424344);
        }
        return d;
    };
    const Owned other_type(other_plugin("type", false));
    const Owned other_subtype(other_plugin("subtype", false));
    const Owned other_maker(other_plugin("manufacturer", false));
    const Owned text_type(other_plugin("type", true));

    // Must come after every dictionary is built from the -25 state, and before the loop that
    // expects -7.
    ASSERT_EQ(host.set_parameter(kThresholdL, -7.0f), noErr);
    const CFPropertyListRef null_value = nullptr;
    struct Case {
        const char* what;
        const void* data;
        UInt32 size;
        OSStatus expected;
    };
    // The cases point into this array, so it has to outlive them; the Owned objects above keep the
    // references themselves alive. The order fixes the indices used below.
    const CFTypeRef values[] = {not_a_dictionary.get(), state_not_data.get(), corrupt_state.get(),
                                foreign_state.get(),    empty_state.get(),    other_type.get(),
                                other_subtype.get(),    other_maker.get(),    text_type.get()};
    // A malformed call or a foreign identity gives an error, while an unusable state blob gives
    // noErr and is simply not applied. The short-size case uses values[1], which is accepted at
    // size 8, so only the size can cause its refusal.
    const Case cases[] = {
        {"null data", nullptr, 8, kAudioUnitErr_InvalidPropertyValue},
        {"size below 8", &values[1], 7, kAudioUnitErr_InvalidPropertyValue},
        {"null value", &null_value, 8, kAudioUnitErr_InvalidPropertyValue},
        {"not a dictionary", &values[0], 8, kAudioUnitErr_InvalidPropertyValue},
        {"state that is not data", &values[1], 8, noErr},
        {"corrupt state", &values[2], 8, noErr},
        {"foreign state", &values[3], 8, noErr},
        {"empty state", &values[4], 8, noErr},
        {"another type", &values[5], 8, kAudioUnitErr_InvalidPropertyValue},
        {"another subtype", &values[6], 8, kAudioUnitErr_InvalidPropertyValue},
        {"another manufacturer", &values[7], 8, kAudioUnitErr_InvalidPropertyValue},
        {"a type that is not a number", &values[8], 8, kAudioUnitErr_InvalidPropertyValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An expectation, so one failing case does not hide those after it; the trace names the
        // case.
        EXPECT_EQ(host.set_property(kAudioUnitProperty_ClassInfo, 0, 0, c.data, c.size), c.expected);
        EXPECT_EQ(param(host, kThresholdL), -7.0f) << "the parameters keep their values";
        EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-1, "Untitled"}));
    }
}

// Reads three parameters of different units and compares the record's fields with fixed values,
// then tries an unknown ID and a size that is too small.
TEST(AuParameterInfo, RecordsFromTheParameterDescriptions) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    struct Case {
        AudioUnitParameterID id;
        const char* name;  // null: not checked
        AudioUnitParameterUnit unit;
        float min, max, def;  // NaN: not checked
        UInt32 flags;
    };
    // NaN marks a bound as unchecked, because no real limit can equal it; isnan is needed to find
    // it, since NaN compares unequal even to itself.
    const float any = std::nanf("");
    const Case cases[] = {
        {kThresholdL, "Threshold L", kAudioUnitParameterUnit_Generic, -60.0f, 0.0f, -30.0f, 0xCA200010},
        {kLookahead, nullptr, kAudioUnitParameterUnit_Indexed, any, 6.0f, any, 0xC8200010},
        {kBoolean, nullptr, kAudioUnitParameterUnit_Boolean, any, any, any, 0xC8200010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The buffer is 16 bytes longer than the 104-byte record and filled with a pattern, so a
        // write past the record changes byte 104 and is caught below.
        std::vector<unsigned char> buffer(120, 0xA5);
        UInt32 size = 104;
        ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterInfo, 0, c.id, buffer.data(), &size), noErr);
        EXPECT_EQ(size, 104u);
        EXPECT_EQ(buffer[104], 0xA5);
        AudioUnitParameterInfo info{};
        // Copied because a byte buffer must not be read through a pointer to the struct.
        std::memcpy(&info, buffer.data(), sizeof(info));
        // The record's name string belongs to the reader, so it is released on each pass, even if
        // a later check fails.
        const Owned name(info.cfNameString);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_EQ(info.clumpID, 0u);
        EXPECT_EQ(info.unitName, nullptr);
        // The name array has 52 bytes, so index 51 is the last one and has to be the terminator.
        EXPECT_EQ(info.name[51], '\0');
        // Holds as plain equality because these names fit in 51 bytes; the next test allows for
        // longer ones.
        EXPECT_EQ(text(info.cfNameString), std::string(info.name));
        if (c.name != nullptr) {
            EXPECT_STREQ(info.name, c.name);
        }
        if (!std::isnan(c.min)) {
            EXPECT_EQ(info.minValue, c.min);
        }
        if (!std::isnan(c.max)) {
            EXPECT_EQ(info.maxValue, c.max);
        }
        if (!std::isnan(c.def)) {
            EXPECT_EQ(info.defaultValue, c.def);
        }
    }
    std::vector<unsigned char> buffer(104, 0xA5);
    UInt32 size = 104;
    // The parameter's ID travels in the element argument, so an unknown one is answered as a bad
    // parameter and not as a bad element.
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterInfo, 0, kUnknown, buffer.data(), &size),
              kAudioUnitErr_InvalidParameter);
    // One byte short of the record; the ID is valid here, so the size alone is at fault.
    size = 103;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterInfo, 0, kThresholdL, buffer.data(), &size),
              kAudioUnitErr_InvalidPropertyValue);
}

TEST(AuParameterInfo, EveryParameterHasATerminatedNameAndItsOwnString) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    // Counted after opening, so only the strings made by the loop are measured.
    const long live = platform::live_object_count();
    std::vector<AudioUnitParameterID> ids(132);
    // Sizes are in bytes: 132 IDs of 4 bytes give 528. The get writes back the bytes it used, and
    // dividing by 4 trims the list to the IDs received.
    UInt32 size = static_cast<UInt32>(ids.size() * 4);
    ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterList, 0, 0, ids.data(), &size), noErr);
    ids.resize(size / 4);
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        UInt32 n = sizeof(info);
        ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterInfo, 0, id, &info, &n), noErr) << id;
        ASSERT_NE(info.cfNameString, nullptr) << id;
        EXPECT_EQ(platform::retain_count(info.cfNameString), 1) << "a fresh string for the host to release";
        EXPECT_LT(std::strlen(info.name), 52u);
        // The C name may be cut at 51 bytes while the CF string stays whole, so only the first 51
        // bytes are compared.
        EXPECT_EQ(text(info.cfNameString).substr(0, 51), std::string(info.name));
        // Without this release the count at the end would be higher by one for each parameter.
        CFRelease(info.cfNameString);
    }
    EXPECT_EQ(platform::live_object_count(), live);
}

// Covers the texts around a parameter: its list of value names, a value turned into text, text
// turned into a value, and clump names. Each property is also tried with a size one byte short.
TEST(AuParameterTexts, ValueStringsConversionsAndClumps) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    CFArrayRef strings = nullptr;
    UInt32 size = 8;
    ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterValueStrings, 0, kDirection, &strings, &size), noErr);
    {
        const Owned owned(strings);
        EXPECT_EQ(texts(strings), (std::vector<std::string>{"Upward", "Downward"}));
    }
    // A continuous parameter has no list of names, and the property is then reported as absent. An
    // unknown ID gets the same answer here, unlike the string conversion below, which reports a
    // bad parameter.
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueStrings, 0, kThresholdL, &strings, &size),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueStrings, 0, kUnknown, &strings, &size),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueStrings, 1, kDirection, &strings, &size),
              kAudioUnitErr_InvalidScope);
    size = 7;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueStrings, 0, kDirection, &strings, &size),
              kAudioUnitErr_InvalidPropertyValue);

    // String from a value, given or current.
    const float minus_thirty = -30.0f;
    // The middle field points to the value to format. The string comes back in the last field and
    // belongs to the caller.
    AudioUnitParameterStringFromValue from{kThresholdL, &minus_thirty, nullptr};
    size = sizeof(from);
    ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterStringFromValue, 0, 0, &from, &size), noErr);
    EXPECT_EQ(size, 24u);
    {
        const Owned owned(from.outString);
        EXPECT_EQ(text(from.outString), "-30.0 dB");
    }
    ASSERT_EQ(host.set_parameter(kThresholdL, -12.5f), noErr);
    // A null value pointer asks for the current value, which is why the text follows the -12.5
    // just set. Assigning the whole struct also drops the pointer to the string already released
    // above.
    from = AudioUnitParameterStringFromValue{kThresholdL, nullptr, nullptr};
    ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterStringFromValue, 0, 0, &from, &size), noErr);
    {
        const Owned owned(from.outString);
        EXPECT_EQ(text(from.outString), "-12.5 dB");
    }
    from = AudioUnitParameterStringFromValue{kUnknown, &minus_thirty, nullptr};
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterStringFromValue, 0, 0, &from, &size),
              kAudioUnitErr_InvalidParameter);
    // The struct takes 24 bytes, so 23 is refused before the unknown ID could matter: the code
    // changes from bad parameter to bad value.
    size = 23;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterStringFromValue, 0, 0, &from, &size),
              kAudioUnitErr_InvalidPropertyValue);

    // Value from a string: this product parses none of its texts back.
    const Owned minus_twenty(CFStringCreateWithCString(kCFAllocatorDefault, "-20.0 dB", kCFStringEncodingUTF8));
    // Even the text format the product itself writes is refused, and a null string gets the same
    // code.
    AudioUnitParameterValueFromString back{kThresholdL, minus_twenty.as<CFStringRef>(), 0.0f};
    size = sizeof(back);
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueFromString, 0, 0, &back, &size),
              kAudioUnitErr_InvalidParameter);
    back.inString = nullptr;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueFromString, 0, 0, &back, &size),
              kAudioUnitErr_InvalidParameter);
    size = 23;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterValueFromString, 0, 0, &back, &size),
              kAudioUnitErr_InvalidPropertyValue);

    // No parameter has a group, so no clump has a name.
    for (UInt32 clump : {0u, 1u, 2u}) {
        AudioUnitParameterNameInfo name{clump, kAudioUnitParameterName_Full, nullptr};
        size = sizeof(name);
        EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterClumpName, 0, 0, &name, &size),
                  kAudioUnitErr_InvalidPropertyValue);
        // A refused request must leave the output null, or the host would release a string it
        // never received.
        EXPECT_EQ(name.outName, nullptr);
    }
}

// Follows the present preset from its initial value through two user presets, counting
// notifications on the way. Refused calls must not notify.
TEST(AuPresets, PresentPresetWithoutAFactoryFolder) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ListenerCount listener;
    ASSERT_EQ(host.add_listener(kAudioUnitProperty_PresentPreset, &ListenerCount::proc, &listener), noErr);
    EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-1, "Untitled"}));

    UInt32 size = 0;
    EXPECT_EQ(host.property_info(kAudioUnitProperty_FactoryPresets, 0, 0, &size, nullptr), kAudioUnitErr_InvalidProperty);
    CFArrayRef presets = nullptr;
    size = 8;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size), kAudioUnitErr_InvalidProperty);
    // Number 0 would select a factory preset, and there is none; the user presets set below have
    // negative numbers.
    EXPECT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{0, nullptr}), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(listener.calls, 0);

    // A user preset with its name, then one without: null is handed back, not retained.
    const Owned mine(CFStringCreateWithCString(kCFAllocatorDefault, "Mine", kCFStringEncodingUTF8));
    EXPECT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{-3, mine.as<CFStringRef>()}), noErr);
    EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-3, "Mine"}));
    EXPECT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{-4, nullptr}), noErr);
    EXPECT_EQ(present_pair(host), (std::pair<SInt32, std::string>{-4, "<null>"}));
    // The component held "Mine" while it was present and gave it up when the next preset replaced
    // it. The reference from present_pair is released as well, leaving only the test's own.
    EXPECT_EQ(platform::retain_count(mine.get()), 1) << "the old name was released";
    // One call for each of the two accepted sets; the refused one and the reads add nothing.
    EXPECT_EQ(listener.calls, 2);

    // ClassInfo without a present name falls back to the constant.
    const Owned dict(class_info(host));
    EXPECT_EQ(text(CFDictionaryGetValue(dict.as<CFDictionaryRef>(), CFSTR("name"))), "Untitled");

    // AUPreset takes 16 bytes: a 4-byte number, 4 of padding and an 8-byte pointer. Size 15 is
    // therefore one short, and null data is refused even at the right size.
    AUPreset preset{};
    EXPECT_EQ(host.set_property(kAudioUnitProperty_PresentPreset, 0, 0, &preset, 15), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(host.set_property(kAudioUnitProperty_PresentPreset, 0, 0, nullptr, 16), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(host.set(kAudioUnitProperty_PresentPreset, 1, 0, preset), kAudioUnitErr_InvalidScope);
    size = 15;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_PresentPreset, 0, 0, &preset, &size), kAudioUnitErr_InvalidPropertyValue);
}

// The info query follows whether the product has an editor, while the get answers in both cases.
// The names it returns are compared with the loaded library's own export and path.
TEST(AuCocoaUi, AbsentWithoutAnEditorYetTheGetNamesTheBundleAndClass) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    const plarn::au::AuCallbacks* t = host.table();
    ASSERT_NE(t, nullptr);
    const bool has_editor = t->gui_has_editor(host.runtime()) != 0;
    UInt32 size = 0;
    EXPECT_EQ(host.property_info(kAudioUnitProperty_CocoaUI, 0, 0, &size, nullptr),
              has_editor ? OSStatus{noErr} : OSStatus{kAudioUnitErr_InvalidProperty});

    AudioUnitCocoaViewInfo info{};
    size = sizeof(info);
    ASSERT_EQ(host.get_property(kAudioUnitProperty_CocoaUI, 0, 0, &info, &size), noErr);
    // Both the bundle URL and the class name arrive as references the caller must release.
    const Owned url(info.mCocoaAUViewBundleLocation);
    const Owned name(info.mCocoaAUViewClass[0]);
    EXPECT_EQ(text(info.mCocoaAUViewClass[0]), "PlarnAUCocoaViewProxy_parvolent");
    using NameFn = const char* (*)();
    // Looked up in the loaded component itself, so the test compares what the binary exports with
    // what the property reports; the two must name the same class.
    auto exported = reinterpret_cast<NameFn>(dlsym(component_library().handle, "plarn_au_view_factory_class_name"));
    ASSERT_NE(exported, nullptr);
    EXPECT_STREQ(exported(), "PlarnAUCocoaViewProxy_parvolent");
    ASSERT_NE(url.get(), nullptr);
    UInt8 path[4096];
    // The 1 asks for an absolute path, which makes the result comparable with the path computed
    // from the library's location.
    ASSERT_NE(CFURLGetFileSystemRepresentation(url.as<CFURLRef>(), 1, path, sizeof(path)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)),
              plarn::au::bundle_path_of(std::string(PARVOLENT_AU_LIBRARY)));
    size = 15;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_CocoaUI, 0, 0, &info, &size), kAudioUnitErr_InvalidPropertyValue);
}

TEST(AuCocoaUi, BundlePathCutsThreeComponentsAndNeverReadsBeforeTheText) {
    using plarn::au::bundle_path_of;
    // Cuts the file name, then MacOS, then Contents, and keeps the bundle folder.
    EXPECT_EQ(bundle_path_of("/T/B.component/Contents/MacOS/libparvolent.so"), "/T/B.component");
    EXPECT_EQ(bundle_path_of("/B.component/Contents/MacOS/libparvolent.so"), "/B.component");
    // Three cuts use up the whole path, so the root is returned; shorter paths, a bare file name
    // and empty text end there too.
    EXPECT_EQ(bundle_path_of("/Contents/MacOS/libparvolent.so"), "/");
    EXPECT_EQ(bundle_path_of("/MacOS/libparvolent.so"), "/");
    EXPECT_EQ(bundle_path_of("libparvolent.so"), "/");
    EXPECT_EQ(bundle_path_of(""), "/");
    EXPECT_EQ(bundle_path_of("/"), "/");
    // A relative path keeps its relative start: cutting d, c and b leaves "a".
    EXPECT_EQ(bundle_path_of("a/b/c/d"), "a");
    // A doubled slash counts as one separator while cutting, and the one in the part that is kept
    // stays as written.
    EXPECT_EQ(bundle_path_of("/T//B.component/Contents//MacOS/lib.so"), "/T//B.component");
}

// The output names are left out of the info query yet returned by the get, so a host that asks for
// the info first sees no such property. The mappings are refused by both.
TEST(AuMidiProperties, OutputNamesServedByGetOnlyAndNoMappings) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    UInt32 size = 0;
    EXPECT_EQ(host.property_info(kAudioUnitProperty_MIDIOutputCallbackInfo, 0, 0, &size, nullptr),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(host.property_info(kAudioUnitProperty_AllParameterMIDIMappings, 0, 0, &size, nullptr),
              kAudioUnitErr_InvalidProperty);
    CFArrayRef names = nullptr;
    size = 8;
    ASSERT_EQ(host.get_property(kAudioUnitProperty_MIDIOutputCallbackInfo, 0, 0, &names, &size), noErr);
    {
        const Owned owned(names);
        EXPECT_EQ(texts(names), (std::vector<std::string>{"Plarn MIDI Out"}));
    }
    EXPECT_EQ(host.get_property(kAudioUnitProperty_MIDIOutputCallbackInfo, 1, 0, &names, &size),
              kAudioUnitErr_InvalidScope);
    size = 7;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_MIDIOutputCallbackInfo, 0, 0, &names, &size),
              kAudioUnitErr_InvalidPropertyValue);
    // Room for 32 records of 8 bytes, so the refusal cannot be blamed on a small buffer.
    std::vector<unsigned char> mappings(32 * 8);
    size = static_cast<UInt32>(mappings.size());
    EXPECT_EQ(host.get_property(kAudioUnitProperty_AllParameterMIDIMappings, 0, 0, mappings.data(), &size),
              kAudioUnitErr_InvalidProperty);
}

// Installing the callback succeeds, but eight rendered blocks must leave its counter at zero, even
// with MIDI going in when the product accepts it.
TEST(AuMidiProperties, AMidiOutputCallbackOfThisProductIsNeverCalled) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    int calls = 0;
    // Captures nothing, so it converts to the plain function pointer the struct needs; the counter
    // comes in through the user pointer.
    const AUMIDIOutputCallback proc = [](void* user, const AudioTimeStamp*, UInt32, const MIDIPacketList*) -> OSStatus {
        ++*static_cast<int*>(user);
        return noErr;
    };
    ASSERT_EQ(host.set(kAudioUnitProperty_MIDIOutputCallback, 0, 0, AUMIDIOutputCallbackStruct{proc, &calls}), noErr);
    InputSource source;
    source.channels = {tone(512), tone(512)};
    ASSERT_EQ(host.set_render_callback(0, &InputSource::render, &source), noErr);
    ASSERT_EQ(host.initialize(), noErr);
    // A product without this selector takes no MIDI events, so the sends are skipped and only the
    // rendering is tested.
    const bool midi = host.plugin()->Lookup(kMusicDeviceMIDIEventSelect) != nullptr;
    for (int block = 0; block < 8; ++block) {
        if (midi) {
            EXPECT_EQ(host.midi(0x90, 60, 100, 0), noErr);
            EXPECT_EQ(host.midi(0xB0, 1, 64, 10), noErr);
        }
        MonoBuffers out(2, 512, true);
        AudioTimeStamp stamp{};
        // Time moves on by one block each pass, from 0 to 3584, so the host timeline has no gaps.
        // The flag says that the sample time is the field to read.
        stamp.mSampleTime = 512.0 * block;
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(host.render(512, out.list(), nullptr, &stamp), noErr);
    }
    EXPECT_EQ(calls, 0);
}

}  // namespace
