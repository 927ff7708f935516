// Every property row over scopes 0-3, elements 0-2, sizes 0 / record - 1 / record
// and null pointers, through all three property selectors. Each row states the
// rule of its cell; the checks come in one order everywhere: the property, null
// pointers, scope, element, then the size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;

constexpr OSStatus kOk = noErr;
constexpr OSStatus kBadProperty = kAudioUnitErr_InvalidProperty;
constexpr OSStatus kBadScope = kAudioUnitErr_InvalidScope;
constexpr OSStatus kBadElement = kAudioUnitErr_InvalidElement;
constexpr OSStatus kBadValue = kAudioUnitErr_InvalidPropertyValue;

using Cell = std::function<OSStatus(AudioUnitScope scope, AudioUnitElement element)>;

// The common cells, with scope 0 as global and 1 as input. They ignore the element, so a row using
// them expects the same answer for elements 0 to 2.
OSStatus any(AudioUnitScope, AudioUnitElement) { return kOk; }
OSStatus global_only(AudioUnitScope scope, AudioUnitElement) { return scope == 0 ? kOk : kBadScope; }
OSStatus input_only(AudioUnitScope scope, AudioUnitElement) { return scope == 1 ? kOk : kBadScope; }

// One property's expected answers. A null cell stands for InvalidProperty at each scope and
// element, and the size functions are called only for a cell that is present or has answered
// noErr.
struct Row {
    AudioUnitPropertyID id;
    // GetPropertyInfo: its status, size and writable flag.
    Cell info;
    std::function<UInt32(AudioUnitScope)> info_size;
    bool writable;
    // GetProperty: null for a property it does not serve; the record size it writes.
    Cell get;
    std::function<UInt32(AudioUnitScope)> get_size;
    // SetProperty: null for a property it does not serve; the least size it reads
    // and a valid value of the full record.
    Cell set;
    // May be smaller than the full record: property 27 accepts 32 of its 40 bytes, and property 51
    // accepts none at all.
    UInt32 set_least;
    std::vector<unsigned char> set_value;
};

// Copies the raw object representation, so T must be trivially copyable. Pointers inside are
// copied as they are, and their targets must outlive the row.
template <class T>
std::vector<unsigned char> bytes_of(const T& value) {
    std::vector<unsigned char> b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

std::function<UInt32(AudioUnitScope)> fixed(UInt32 size) {
    return [size](AudioUnitScope) { return size; };
}

std::vector<Row> rows() {
    // Flags 0x29 combine float, packed and non-interleaved. Each channel then has its own buffer,
    // which is why a stereo frame of 32-bit samples counts 4 bytes and not 8.
    const AudioStreamBasicDescription stereo{44100.0, kAudioFormatLinearPCM, 0x29, 4, 1, 4, 2, 32, 0};
    // The input scope has two elements, so 0 and 1 pass and 2 is refused. The output scope takes
    // any of the swept elements, and other scopes are refused.
    const Cell format_get = [](AudioUnitScope scope, AudioUnitElement element) {
        if (scope == 1) return element <= 1 ? kOk : kBadElement;
        if (scope == 2) return kOk;
        return kBadScope;
    };
    const Cell format_set = [](AudioUnitScope scope, AudioUnitElement element) {
        if (scope == 1) return element <= 1 ? kOk : kBadElement;
        if (scope == 2) return kOk;
        return kBadScope;
    };
    // Global, input and output have an element count; scope 3 is the first without one.
    const Cell element_count = [](AudioUnitScope scope, AudioUnitElement) { return scope <= 2 ? kOk : kBadScope; };
    // A list of 4-byte parameter ids, so 528 bytes hold 132 of them. Outside the global scope the
    // list is empty but the request still succeeds, with size 0.
    const auto params = [](AudioUnitScope scope) -> UInt32 { return scope == 0 ? 528 : 0; };
    // Info can be more lenient than the calls it describes: for property 8 it answers at each
    // swept scope, while Get and Set refuse scopes 0 and 3. Properties 1, 23 and 27 can be set but
    // not read, which is why their Get cells are null.
    return {
        {1, input_only, fixed(16), true, nullptr, nullptr, input_only, 16, bytes_of(AudioUnitConnection{})},
        {2, any, fixed(8), true, any, fixed(8), any, 8, bytes_of(Float64{48000.0})},
        {3, any, params, false, any, params, nullptr, 0, {}},
        {8, any, fixed(40), true, format_get, fixed(40), format_set, 40, bytes_of(stereo)},
        {11, any, fixed(4), false, element_count, fixed(4), nullptr, 0, {}},
        {12, global_only, fixed(8), false, global_only, fixed(8), nullptr, 0, {}},
        {13, global_only, fixed(12), false, global_only, fixed(12), nullptr, 0, {}},
        {14, any, fixed(4), true, any, fixed(4), any, 4, bytes_of(UInt32{1024})},
        {20, global_only, fixed(8), false, global_only, fixed(8), nullptr, 0, {}},
        {21, global_only, fixed(4), true, global_only, fixed(4), global_only, 4, bytes_of(UInt32{1})},
        {22, any, fixed(4), false, any, fixed(4), nullptr, 0, {}},
        {23, input_only, fixed(16), true, nullptr, nullptr, input_only, 16, bytes_of(AURenderCallbackStruct{})},
        {27, global_only, fixed(40), true, nullptr, nullptr, global_only, 32, bytes_of(HostCallbackInfo{})},
        {29, any, fixed(4), false, any, fixed(4), nullptr, 0, {}},
        {37, any, fixed(4), true, any, fixed(4), any, 4, bytes_of(UInt32{0})},
        // Hidden from Info (the product declares no MIDI output), served by Get and Set.
        {48, nullptr, nullptr, true, global_only, fixed(16), global_only, 16, bytes_of(AUMIDIOutputCallbackStruct{})},
        {51, any, fixed(4), true, any, fixed(4), any, 0, bytes_of(UInt32{0})},
        {64000, any, fixed(8), false, any, fixed(8), nullptr, 0, {}},
        {64001, any, fixed(8), false, any, fixed(8), nullptr, 0, {}},
    };
}

TEST(AuPropertySweep, EveryRowEveryScopeElementSizeAndNullPointer) {
    for (const Row& row : rows()) {
        // A new host for each row, so values set by one property cannot change the answers
        // expected for the next.
        TestHost host;
        ASSERT_EQ(host.open_status(), noErr);
        for (AudioUnitScope scope = 0; scope <= 3; ++scope) {
            // Element 2 is one past the two input elements, so the element check is reached as
            // well as the scope check.
            for (AudioUnitElement element = 0; element <= 2; ++element) {
                SCOPED_TRACE("property " + std::to_string(row.id) + " scope " + std::to_string(scope) + " element " +
                             std::to_string(element));
                // Info, with and without out-pointers.
                const OSStatus info_code = row.info ? row.info(scope, element) : kBadProperty;
                // Both out-pointers are optional for Info, and leaving them out must not change
                // the status.
                EXPECT_EQ(host.property_info(row.id, scope, element, nullptr, nullptr), info_code);
                // Neither start value is a valid answer, so a successful call that forgets to
                // write one of them fails the comparison.
                UInt32 size = 0xDEAD;
                Boolean writable = 0xEE;
                EXPECT_EQ(host.property_info(row.id, scope, element, &size, &writable), info_code);
                if (info_code == kOk) {
                    EXPECT_EQ(size, row.info_size(scope));
                    EXPECT_EQ(writable, row.writable ? 1 : 0);
                }

                // Get.
                const OSStatus cell = row.get ? row.get(scope, element) : kBadProperty;
                // A property without Get has no record size; 40 only gives the refused calls a
                // buffer.
                const UInt32 record = row.get ? row.get_size(scope) : 40;
                // Eight bytes more than the record, filled with a pattern, so that a write past
                // the end changes a known byte and stays inside the vector.
                std::vector<unsigned char> buffer(record + 8, 0xA5);
                UInt32 io = record;
                // Expected at each scope, valid or not, because Get looks for null pointers before
                // it looks at the scope.
                EXPECT_EQ(host.get_property(row.id, scope, element, nullptr, &io), row.get ? kBadValue : kBadProperty);
                EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), nullptr),
                          row.get ? kBadValue : kBadProperty);
                // For property 14 the sizes are 0, 3 and 4, and only 4 succeeds. An empty
                // parameter list makes all three 0, and the guard keeps record - 1 from wrapping
                // round to a huge size.
                for (UInt32 given : {UInt32{0}, record > 0 ? record - 1 : 0, record}) {
                    io = given;
                    OSStatus expected = cell;
                    // A short size matters only where the cell is valid, since a scope or element
                    // error is reported first.
                    if (expected == kOk && given < record) expected = kBadValue;
                    EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), &io), expected) << "size " << given;
                    if (expected == kOk) {
                        // On success the size comes back as the bytes written.
                        EXPECT_EQ(io, record);
                        EXPECT_EQ(buffer[record], 0xA5) << "nothing written past the record";
                    }
                }

                // Set.
                const OSStatus set_cell = row.set ? row.set(scope, element) : kBadProperty;
                // Set answers a wrong scope or element ahead of null data, unlike Get. A property
                // that needs no bytes accepts null as well.
                EXPECT_EQ(host.set_property(row.id, scope, element, nullptr, row.set ? row.set_least : 8),
                          set_cell != kOk || row.set_least == 0 ? set_cell : kBadValue);
                const UInt32 full = static_cast<UInt32>(row.set_value.size());
                // For property 27 the sizes are 0, 39 and 40: 0 is refused, while 39 passes
                // because it covers the 32 bytes that are needed.
                for (UInt32 given : {UInt32{0}, full > 0 ? full - 1 : 0, full}) {
                    OSStatus expected = set_cell;
                    if (expected == kOk && given < row.set_least) expected = kBadValue;
                    EXPECT_EQ(host.set_property(row.id, scope, element, row.set_value.data(), given), expected)
                        << "size " << given;
                }
            }
        }
    }
}

// The rows whose values are CF objects or carry them. Their requests need valid
// contents (a garbage pointer in a conversion request is the host's crash), and
// what a Get hands out is released, so the sweep leaks nothing under ASan. A size
// below the record answers InvalidPropertyValue unless the cell's answer comes
// before the size check (a wrong scope, a property absent here).
struct CfRow {
    // Unlike Row, info and get are filled in for each entry, with a refusal spelled out as a cell.
    // Only set, prepare and release may be null.
    AudioUnitPropertyID id;
    Cell info;
    UInt32 info_size;
    bool writable;
    Cell get;  // the answer at full size
    UInt32 record;
    std::function<void(unsigned char*)> prepare;  // the request, when the record holds one
    std::function<void(const unsigned char*)> release;
    Cell set;
    UInt32 set_least;
    std::vector<unsigned char> set_value;
};

// Copies the pointer out by memcpy, since the byte buffer holds no typed object at that offset.
// Null is skipped because CFRelease must not be given null.
void release_at(const unsigned char* record, std::size_t offset) {
    CFTypeRef object = nullptr;
    std::memcpy(&object, record + offset, sizeof(object));
    if (object != nullptr) CFRelease(object);
}

// Rows store only the raw bytes of a record and hold no reference to the text inside, so the
// string is kept here for good. Each call adds one live object, which the count at the end of the
// sweep includes.
CFStringRef constant_text(const char* text) {
    static std::vector<CFStringRef>* kept = new std::vector<CFStringRef>();  // alive for the process
    kept->push_back(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
    return kept->back();
}

// The flag changes only what Info answers for property 31; the expected Get answer is the same
// with and without an editor.
std::vector<CfRow> cf_rows(bool has_editor) {
    constexpr OSStatus kBadParam = kAudioUnitErr_InvalidParameter;
    const Cell absent = [](AudioUnitScope, AudioUnitElement) { return kBadProperty; };
    // Gives the code at the global scope and InvalidScope elsewhere, for properties that check the
    // scope before they find out that they have no answer.
    const auto global_then = [](OSStatus code) {
        return Cell([code](AudioUnitScope scope, AudioUnitElement) { return scope == 0 ? code : kBadScope; });
    };
    // The offsets are where each record keeps its returned reference: at 0 when the value is the
    // reference itself, at 8 after a preset number or the two 4-byte fields of a name request, at
    // 16 after an id and an input pointer.
    const auto release0 = [](const unsigned char* r) { release_at(r, 0); };
    const auto release8 = [](const unsigned char* r) { release_at(r, 8); };
    const auto release16 = [](const unsigned char* r) { release_at(r, 16); };
    const auto release_view = [](const unsigned char* r) {
        release_at(r, 0);
        release_at(r, 8);
    };
    // Static, so it is created once and outlives the rows, which carry only its pointer. A
    // dictionary with nothing but a name is already accepted by the Set of property 0.
    static const CFDictionaryRef named = [] {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 1, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, CFSTR("name"), CFSTR("Swept"));
        return d;
    }();
    // The null value pointer asks for the text of the parameter's current value.
    const AudioUnitParameterStringFromValue from{0xB4E548, nullptr, nullptr};
    const AudioUnitParameterValueFromString back{0xB4E548, constant_text("-20"), 0.0f};
    const AudioUnitParameterNameInfo clump{1, kAudioUnitParameterName_Full, nullptr};
    // Negative numbers mark user presets, so this one can be set although the library has no
    // factory presets here.
    const AUPreset user{-1, constant_text("User")};
    return {
        {0, any, 8, true, any, 8, nullptr, release0, any, 8, bytes_of(static_cast<CFPropertyListRef>(named))},
        // The element is the parameter id: 0-2 name none.
        {4, any, 104, false, [](AudioUnitScope, AudioUnitElement) { return kBadParam; }, 104, nullptr, nullptr,
         nullptr, 0, {}},
        {16, any, 8, false, global_then(kBadProperty), 8, nullptr, release0, nullptr, 0, {}},
        // No factory folder next to the built library.
        {24, global_then(kBadProperty), 0, false, global_then(kBadProperty), 8, nullptr, release0, nullptr, 0, {}},
        {31, has_editor ? any : absent, 16, false, any, 16, nullptr, release_view, nullptr, 0, {}},
        {33, any, 24, true, global_only, 24, [from](unsigned char* r) { std::memcpy(r, &from, sizeof(from)); },
         release16, nullptr, 0, {}},
        // No parameter has a group, so clump 1 has no name.
        {35, any, 16, false, global_then(kBadValue), 16,
         [clump](unsigned char* r) { std::memcpy(r, &clump, sizeof(clump)); }, release8, nullptr, 0, {}},
        {36, global_only, 16, true, global_only, 16, nullptr, release8, global_only, 16, bytes_of(user)},
        // The product parses no texts back.
        {38, any, 24, true, global_then(kBadParam), 24, [back](unsigned char* r) { std::memcpy(r, &back, sizeof(back)); },
         nullptr, nullptr, 0, {}},
        {41, absent, 0, false, absent, 32, nullptr, nullptr, nullptr, 0, {}},
        // Hidden from Info (no MIDI output), served by Get.
        {47, absent, 0, false, global_only, 8, nullptr, release0, nullptr, 0, {}},
    };
}

TEST(AuPropertySweep, CfValuedRowsEveryScopeElementSizeAndNullPointer) {
    const long live = platform::live_object_count();
    {
        // Opened only to ask whether the product has an editor, because the expected rows depend
        // on that. The rows themselves run on hosts of their own.
        TestHost probe;
        ASSERT_EQ(probe.open_status(), noErr);
        const bool has_editor = probe.table()->gui_has_editor(probe.runtime()) != 0;
        for (const CfRow& row : cf_rows(has_editor)) {
            TestHost host;
            ASSERT_EQ(host.open_status(), noErr);
            for (AudioUnitScope scope = 0; scope <= 3; ++scope) {
                for (AudioUnitElement element = 0; element <= 2; ++element) {
                    SCOPED_TRACE("property " + std::to_string(row.id) + " scope " + std::to_string(scope) +
                                 " element " + std::to_string(element));
                    const OSStatus info_code = row.info(scope, element);
                    EXPECT_EQ(host.property_info(row.id, scope, element, nullptr, nullptr), info_code);
                    UInt32 size = 0xDEAD;
                    Boolean writable = 0xEE;
                    EXPECT_EQ(host.property_info(row.id, scope, element, &size, &writable), info_code);
                    if (info_code == kOk) {
                        EXPECT_EQ(size, row.info_size);
                        EXPECT_EQ(writable, row.writable ? 1 : 0);
                    }

                    std::vector<unsigned char> buffer(row.record + 8, 0);
                    UInt32 io = row.record;
                    // Rows whose Get answers InvalidProperty, such as 16 and 41, also expect
                    // InvalidPropertyValue here: the null check comes before the property's own
                    // answer.
                    EXPECT_EQ(host.get_property(row.id, scope, element, nullptr, &io), kBadValue);
                    EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), nullptr), kBadValue);
                    const OSStatus cell = row.get(scope, element);
                    for (UInt32 given : {UInt32{0}, row.record - 1, row.record}) {
                        // The previous round may have left a reference that is already released,
                        // so the buffer is cleared and the request written again. The guard byte
                        // comes last because the fill wipes it.
                        std::fill(buffer.begin(), buffer.end(), 0);
                        if (row.prepare) row.prepare(buffer.data());
                        buffer[row.record] = 0xA5;
                        io = given;
                        OSStatus expected = cell;
                        // InvalidParameter is found only after the size check. Property 4 answers
                        // InvalidPropertyValue for sizes 0 and 103, and InvalidParameter for 104.
                        if (given < row.record && cell != kBadScope && cell != kBadProperty) expected = kBadValue;
                        EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), &io), expected)
                            << "size " << given;
                        if (expected == kOk) {
                            EXPECT_EQ(io, row.record);
                            EXPECT_EQ(buffer[row.record], 0xA5) << "nothing written past the record";
                            // Only a successful Get hands out references. For the view record this
                            // releases both the location and the class name.
                            if (row.release) row.release(buffer.data());
                        }
                    }

                    const OSStatus set_cell = row.set ? row.set(scope, element) : kBadProperty;
                    EXPECT_EQ(host.set_property(row.id, scope, element, nullptr, row.set ? row.set_least : 8),
                              set_cell != kOk ? set_cell : kBadValue);
                    const UInt32 full = static_cast<UInt32>(row.set_value.size());
                    // Gives rows without a Set value a valid non-null pointer, so their refusal
                    // cannot be put down to null data.
                    std::vector<unsigned char> junk(64, 0);
                    for (UInt32 given : {UInt32{0}, full > 0 ? full - 1 : 0, full}) {
                        OSStatus expected = set_cell;
                        if (expected == kOk && given < row.set_least) expected = kBadValue;
                        EXPECT_EQ(host.set_property(row.id, scope, element, full > 0 ? row.set_value.data() : junk.data(),
                                                    given),
                                  expected)
                            << "size " << given;
                    }
                }
            }
        }
    }
    // The three are the texts "-20" and "User" and the dictionary with the name. Another
    // constant_text call in cf_rows, or a second call of cf_rows, would change this number.
    EXPECT_EQ(platform::live_object_count(), live + 3) << "only the sweep's own request texts and dictionary stay";
}

TEST(AuPropertySweep, PropertiesNotServedAnswerInvalidPropertyToAllThree) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    std::vector<unsigned char> buffer(256, 0);
    // Ids from the gaps between served properties, both neighbours of 64000 and 64001, and one far
    // outside.
    for (AudioUnitPropertyID id : {5u, 6u, 7u, 9u, 10u, 15u, 17u, 25u, 63999u, 64002u, 100000u}) {
        for (AudioUnitScope scope = 0; scope <= 3; ++scope) {
            // Size and buffer are ample and the scopes include valid ones, so the unknown id is
            // the only reason left for a refusal.
            UInt32 size = 256;
            Boolean writable = 0;
            EXPECT_EQ(host.property_info(id, scope, 0, &size, &writable), kBadProperty) << id;
            EXPECT_EQ(host.get_property(id, scope, 0, buffer.data(), &size), kBadProperty) << id;
            EXPECT_EQ(host.set_property(id, scope, 0, buffer.data(), 256), kBadProperty) << id;
        }
    }
}

TEST(AuPropertySweep, HostCallbacksFromAnOlderHostWithoutTheSecondTransportProcedure) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    HostCallbackInfo info{};
    // The fourth pointer of the record and the last one that the shorter form contains.
    info.transportStateProc = [](void*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) -> OSStatus {
        return noErr;
    };
    // Four 8-byte pointers make 32 bytes, and the second transport procedure would fill bytes 32
    // to 39. A size of 31 cuts into the fourth pointer and is refused.
    EXPECT_EQ(host.set_property(kAudioUnitProperty_HostCallbacks, 0, 0, &info, 32), noErr);
    EXPECT_EQ(host.set_property(kAudioUnitProperty_HostCallbacks, 0, 0, &info, 31), kBadValue);
}

}  // namespace
