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

OSStatus any(AudioUnitScope, AudioUnitElement) { return kOk; }
OSStatus global_only(AudioUnitScope scope, AudioUnitElement) { return scope == 0 ? kOk : kBadScope; }
OSStatus input_only(AudioUnitScope scope, AudioUnitElement) { return scope == 1 ? kOk : kBadScope; }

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
    UInt32 set_least;
    std::vector<unsigned char> set_value;
};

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
    const AudioStreamBasicDescription stereo{44100.0, kAudioFormatLinearPCM, 0x29, 4, 1, 4, 2, 32, 0};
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
    const Cell element_count = [](AudioUnitScope scope, AudioUnitElement) { return scope <= 2 ? kOk : kBadScope; };
    const auto params = [](AudioUnitScope scope) -> UInt32 { return scope == 0 ? 528 : 0; };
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
        TestHost host;
        ASSERT_EQ(host.open_status(), noErr);
        for (AudioUnitScope scope = 0; scope <= 3; ++scope) {
            for (AudioUnitElement element = 0; element <= 2; ++element) {
                SCOPED_TRACE("property " + std::to_string(row.id) + " scope " + std::to_string(scope) + " element " +
                             std::to_string(element));
                // Info, with and without out-pointers.
                const OSStatus info_code = row.info ? row.info(scope, element) : kBadProperty;
                EXPECT_EQ(host.property_info(row.id, scope, element, nullptr, nullptr), info_code);
                UInt32 size = 0xDEAD;
                Boolean writable = 0xEE;
                EXPECT_EQ(host.property_info(row.id, scope, element, &size, &writable), info_code);
                if (info_code == kOk) {
                    EXPECT_EQ(size, row.info_size(scope));
                    EXPECT_EQ(writable, row.writable ? 1 : 0);
                }

                // Get.
                const OSStatus cell = row.get ? row.get(scope, element) : kBadProperty;
                const UInt32 record = row.get ? row.get_size(scope) : 40;
                std::vector<unsigned char> buffer(record + 8, 0xA5);
                UInt32 io = record;
                EXPECT_EQ(host.get_property(row.id, scope, element, nullptr, &io), row.get ? kBadValue : kBadProperty);
                EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), nullptr),
                          row.get ? kBadValue : kBadProperty);
                for (UInt32 given : {UInt32{0}, record > 0 ? record - 1 : 0, record}) {
                    io = given;
                    OSStatus expected = cell;
                    if (expected == kOk && given < record) expected = kBadValue;
                    EXPECT_EQ(host.get_property(row.id, scope, element, buffer.data(), &io), expected) << "size " << given;
                    if (expected == kOk) {
                        EXPECT_EQ(io, record);
                        EXPECT_EQ(buffer[record], 0xA5) << "nothing written past the record";
                    }
                }

                // Set.
                const OSStatus set_cell = row.set ? row.set(scope, element) : kBadProperty;
                EXPECT_EQ(host.set_property(row.id, scope, element, nullptr, row.set ? row.set_least : 8),
                          set_cell != kOk || row.set_least == 0 ? set_cell : kBadValue);
                const UInt32 full = static_cast<UInt32>(row.set_value.size());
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

TEST(AuPropertySweep, PropertiesNotServedYetAnswerInvalidPropertyToAllThree) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    std::vector<unsigned char> buffer(256, 0);
    for (AudioUnitPropertyID id : {0u, 4u, 5u, 16u, 24u, 31u, 33u, 35u, 36u, 38u, 41u, 47u, 63999u, 64002u, 100000u}) {
        for (AudioUnitScope scope = 0; scope <= 3; ++scope) {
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
    info.transportStateProc = [](void*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) -> OSStatus {
        return noErr;
    };
    EXPECT_EQ(host.set_property(kAudioUnitProperty_HostCallbacks, 0, 0, &info, 32), noErr);
    EXPECT_EQ(host.set_property(kAudioUnitProperty_HostCallbacks, 0, 0, &info, 31), kBadValue);
}

}  // namespace
