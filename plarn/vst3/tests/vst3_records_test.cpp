// The records registration builds for the product: descriptor, the 2212 parameter
// records and the callbacks table, and what the interface layer stores of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_register.hpp"

namespace plarn::vst3 {
namespace {

using Product = parvolent::Parvolent;

constexpr std::uint32_t kOversampling = 0x6F1CD6;
constexpr std::uint32_t kInputGainL = 0x2D31A9;

// Built once on first use and kept until the program ends, so references into it stay valid across
// tests. It just builds the records and does not store them in the interface layer, which the
// registration test depends on.
const Vst3Registration& registration() {
    static const std::unique_ptr<Vst3Registration> reg = make_vst3_registration<Product>(4, 2);
    return *reg;
}

TEST(Vst3Records, Descriptor) {
    const Vst3Descriptor& d = registration().descriptor;
    EXPECT_STREQ(d.name, "Parvolent");
    EXPECT_STREQ(d.vendor, "Tolvane");
    EXPECT_STREQ(d.url, "https://www.tolvane.com");
    // A missing email is a null pointer, not an empty string.
    EXPECT_EQ(d.email, nullptr);
    EXPECT_STREQ(d.version, "1.0.0");
    EXPECT_EQ(std::memcmp(d.class_id, Vst3Export<Product>::class_id.data(), 16), 0);
    EXPECT_STREQ(d.category, "Audio Module Class");
    EXPECT_STREQ(d.subcategories, "Fx|Dynamics");
    // The four input channels are two stereo buses, and the aux flag of 1 marks the second as the
    // sidechain.
    EXPECT_EQ(d.input_channels, 4);
    EXPECT_EQ(d.output_channels, 2);
    ASSERT_EQ(d.audio_input_buses, 2);
    ASSERT_EQ(d.audio_output_buses, 1);
    EXPECT_EQ(d.input_aux_flags[0], 0);
    EXPECT_EQ(d.input_aux_flags[1], 1);
    EXPECT_EQ(d.output_aux_flags[0], 0);
    EXPECT_EQ(d.event_output_buses, 0);
    EXPECT_EQ(d.event_input_buses, 1);
    EXPECT_EQ(d.supports_f64, 1);
    EXPECT_EQ(d.max_output_channels, 2);
}

// The index and the id count from different bases: a proxy at offset n sits at index 132 + n and
// has id 0x2000000 + n.
struct ProxyRow {
    std::size_t index;
    std::uint32_t id;
    const char* title;
    const char* short_title;
    double default_normalized;
};

TEST(Vst3Records, TheProductsParametersThenTheMidiProxies) {
    const std::vector<Vst3ParamRecord>& records = registration().records;
    ASSERT_EQ(records.size(), 2212u);
    // The rows sit at the edges of the 130-entry channel groups. Channel 4 CC 127 has offset 3 *
    // 130 + 127 = 517, so index 649. The last offset is 15 * 130 + 129 = 2079, and 132 + 2080
    // gives the 2212 records.
    const ProxyRow rows[] = {
        {132, 0x2000000, "MIDI Ch 1 CC 0", "M1C0", 0.0},
        {132 + 7, 0x2000007, "MIDI Ch 1 CC 7", "M1C7", 0.0},
        {132 + 128, 0x2000080, "MIDI Ch 1 Pressure", "M1Pr", 0.0},
        {261, 0x2000000 + 129, "MIDI Ch 1 Pitch Bend", "M1PB", 0.5},
        {262, 0x2000000 + 130, "MIDI Ch 2 CC 0", "M2C0", 0.0},
        {132 + 3 * 130 + 127, 0x2000000 + 3 * 130 + 127, "MIDI Ch 4 CC 127", "M4C127", 0.0},
        {2211, 0x2000000 + 2079, "MIDI Ch 16 Pitch Bend", "M16PB", 0.5},
    };
    for (const ProxyRow& row : rows) {
        SCOPED_TRACE(row.index);
        const Vst3ParamRecord& r = records[row.index];
        EXPECT_EQ(r.id, row.id);
        EXPECT_STREQ(r.title, row.title);
        EXPECT_STREQ(r.short_title, row.short_title);
        EXPECT_STREQ(r.units, "");
        EXPECT_EQ(r.min, 0.0);
        EXPECT_EQ(r.max, 1.0);
        // Pitch bend rests at its centre, 0.5, while the other proxies rest at 0.
        EXPECT_EQ(r.default_normalized, row.default_normalized);
        EXPECT_EQ(r.step_count, 0);
        // 0x10 is VST3's hidden flag. The automation bit is absent, so hosts are not offered these
        // as automatable.
        EXPECT_EQ(r.flags, 0x10u);
        EXPECT_STREQ(r.group, "MIDI");
        EXPECT_EQ(r.reserved, 0u);
    }
    // Every proxy id once, in channel-major order.
    for (std::size_t i = 132; i < records.size(); ++i) ASSERT_EQ(records[i].id, 0x2000000u + (i - 132)) << i;
}

// Records and infos are compared index by index, so this also fixes the order: the product's
// parameters keep their own order and fill the first 132 places.
TEST(Vst3Records, ProductRecordsFollowTheParameterInfos) {
    const std::vector<Vst3ParamRecord>& records = registration().records;
    const std::vector<ParamInfo> infos = param_infos_snapshot<Product>();
    ASSERT_EQ(infos.size(), 132u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(infos[i].name);
        const Vst3ParamRecord& r = records[i];
        EXPECT_EQ(r.id, infos[i].id);
        // The info's name is a std::string, so this compares text, not pointers.
        EXPECT_EQ(r.title, infos[i].name);
        EXPECT_EQ(r.short_title, infos[i].short_name);
        EXPECT_STREQ(r.units, wrapper::unit_text(infos[i].unit));
        EXPECT_EQ(r.min, infos[i].range.min());
        EXPECT_EQ(r.max, infos[i].range.max());
        EXPECT_EQ(r.default_normalized, infos[i].range.normalize(infos[i].default_plain));
        const bool list = std::holds_alternative<ParamRange::Enum>(infos[i].range.kind());
        // Enum ranges add the list bit, 0x8, to the automation bit, 0x1.
        EXPECT_EQ(r.flags, list ? 0x9u : 0x1u);
        EXPECT_STREQ(r.group, "");
    }
    const auto find = [&](std::uint32_t id) -> const Vst3ParamRecord* {
        for (const Vst3ParamRecord& r : records) {
            if (r.id == id) return &r;
        }
        return nullptr;
    };
    const Vst3ParamRecord* oversampling = find(kOversampling);
    ASSERT_NE(oversampling, nullptr);
    EXPECT_STREQ(oversampling->title, "Oversampling");
    EXPECT_EQ(oversampling->flags, 0x9u);
    // The step count is one less than the number of choices: values 0 to 6 are seven entries.
    EXPECT_EQ(oversampling->step_count, 6);
    EXPECT_EQ(oversampling->min, 0.0);
    EXPECT_EQ(oversampling->max, 6.0);
    const Vst3ParamRecord* gain = find(kInputGainL);
    ASSERT_NE(gain, nullptr);
    EXPECT_STREQ(gain->units, "dB");
    EXPECT_EQ(gain->step_count, 0);
    EXPECT_EQ(gain->min, -10.0);
    EXPECT_EQ(gain->max, 10.0);
    // 0 dB lies midway between -10 and 10, so it normalizes to 0.5.
    EXPECT_DOUBLE_EQ(gain->default_normalized, 0.5);
}

struct FlagRow {
    std::uint32_t info_flags;
    bool list;
    std::uint32_t expected;
};

// The internal bits are not VST3's own and are mapped one by one: 0x01 to 0x1, 0x02 to 0x10, 0x04
// to 0x2, 0x08 to 0x10000, while 0x10 adds nothing. A list adds 0x8, so 0x06 with a list gives
// 0x10 + 0x2 + 0x8 = 0x1A.
TEST(Vst3Records, HostFlagsOfEachParameterFlag) {
    const FlagRow rows[] = {
        {0x00, false, 0x0},      {0x01, false, 0x1},     {0x11, false, 0x1},     {0x11, true, 0x9},
        {0x02, false, 0x10},     {0x04, false, 0x2},     {0x08, false, 0x10000}, {0x09, false, 0x10001},
        {0x06, true, 0x1A},      {0x1F, true, 0x1001B},
    };
    for (const FlagRow& row : rows) {
        ParamInfo info;
        info.flags = row.info_flags;
        if (row.list) info.range = ParamRange(ParamRange::Enum{3});
        EXPECT_EQ(vst3_param_flags(info), row.expected) << std::hex << row.info_flags << " list " << row.list;
    }
}

TEST(Vst3Records, TextsWithNulBytesRegisterEmpty) {
    Vst3Registration reg;
    ParamInfo info;
    // The explicit length of 11 keeps the NUL and what follows it. The title must then come out
    // empty, not cut short to "Gain".
    info.name = std::string("Gain\0Hidden", 11);
    info.short_name = "G";
    // This string has length 1, so a test for emptiness alone would not catch it.
    info.unit_label = std::string("\0", 1);
    const Vst3ParamRecord r = param_record(reg, info);
    EXPECT_STREQ(r.title, "");
    EXPECT_STREQ(r.short_title, "G");
    EXPECT_STREQ(r.group, "");
}

TEST(Vst3Records, TheTableFillsEverySlot) {
    const Vst3Callbacks& t = registration().callbacks;
    void* slots[kCallbackSlotCount];
    // The copy treats the table as an array of pointers. If a callback is added without raising
    // the slot count, this stops the build instead of leaving a slot unchecked.
    static_assert(sizeof slots == sizeof t);
    std::memcpy(slots, &t, sizeof slots);
    for (std::size_t i = 0; i < kCallbackSlotCount; ++i) EXPECT_NE(slots[i], nullptr) << i;
}

TEST(Vst3Records, RegistrationHandsTheRecordsToTheInterfaceLayer) {
    // Registration is stored for the whole process, so this holds just while nothing has
    // registered before. Another test calling vst3_register ahead of this one would break it.
    EXPECT_EQ(vst3_registered().descriptor, nullptr);
    ASSERT_TRUE(vst3_register<Product>("VST3"));
    const Vst3Registered& stored = vst3_registered();
    ASSERT_NE(stored.descriptor, nullptr);
    ASSERT_NE(stored.callbacks, nullptr);
    EXPECT_EQ(stored.count, 2212u);
    EXPECT_EQ(stored.records[2211].id, 0x2000000u + 2079);
    EXPECT_STREQ(stored.descriptor->name, "Parvolent");
    // A callback given a null instance answers 0 instead of reading through it.
    EXPECT_EQ(stored.callbacks->param_count(nullptr), 0u);
}

TEST(Vst3Records, LayoutHelpers) {
    const std::vector<BusLayout> layouts = Product::bus_layouts();
    const LayoutMaxima most = max_layout_channels(layouts);
    EXPECT_EQ(most.inputs, 4u);
    EXPECT_EQ(most.outputs, 2u);
    // An empty list is valid input: it has maxima of 0 and counts as sharing one topology.
    EXPECT_EQ(max_layout_channels({}).inputs, 0u);
    EXPECT_TRUE(layouts_share_topology(layouts));
    EXPECT_TRUE(layouts_share_topology({}));
    std::vector<BusLayout> mixed = layouts;
    // The added stereo layout does not have the same bus structure as the product's layouts, so
    // the list no longer shares one.
    mixed.push_back(BusLayout::stereo());
    EXPECT_FALSE(layouts_share_topology(mixed));
    EXPECT_EQ(bus_kind_flags(layouts[0].inputs), (std::vector<std::uint8_t>{0, 1}));
}

}  // namespace
}  // namespace plarn::vst3
