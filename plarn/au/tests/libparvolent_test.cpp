// The library as a host finds it: its exports, its records and its table.
#include <cstring>
#include <string>

#include "plarn/au/au_register.hpp"
#include "plarn/au/tests/au_library.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;

TEST(Libparvolent, DescriptorBytes) {
    const Library& lib = library();
    // The library exports a pointer to the descriptor, so it must be known to be filled before the
    // second dereference.
    ASSERT_NE(*lib.descriptor, nullptr);
    const AuDescriptor& d = **lib.descriptor;
    unsigned char bytes[96];
    std::memcpy(bytes, &d, sizeof bytes);
    // The three four-character codes lie in memory in reading order, one after another from offset
    // 0.
    EXPECT_EQ(std::memcmp(bytes + 0, "aumfPvntTlvn", 12), 0);
    // The same first code read as a little-endian number: 'a' is 0x61 and lands in the lowest
    // byte, 'f' is 0x66 and lands in the highest.
    EXPECT_EQ(d.type, 0x666D7561u);
    EXPECT_STREQ(d.name, "Parvolent");
    EXPECT_STREQ(d.vendor, "Tolvane");
    // Version 1.0.0 is packed with the major number from bit 16, the minor from bit 8 and the
    // patch in the low byte.
    EXPECT_EQ(d.version, 0x00010000u);
    EXPECT_EQ(d.main_input_channels, 2u);
    EXPECT_EQ(d.output_channels, 2u);
    EXPECT_EQ(d.bypass_param_id, -1);
    EXPECT_EQ(d.produces_midi, 0u);
    EXPECT_EQ(d.accepts_midi, 1u);
    EXPECT_EQ(d.reserved_a, 1u);
    EXPECT_EQ(d.reserved_b, 0u);
    EXPECT_EQ(d.reserved_c, 0.0);
    // Must hold before the next lines, which read three entries from bare pointers. The two lists
    // pair up by index: 2 in 2 out, 1 in 2 out, 1 in 1 out.
    ASSERT_EQ(d.config_count, 3u);
    EXPECT_EQ((std::vector<std::int16_t>(d.config_inputs, d.config_inputs + 3)), (std::vector<std::int16_t>{2, 1, 1}));
    EXPECT_EQ((std::vector<std::int16_t>(d.config_outputs, d.config_outputs + 3)),
              (std::vector<std::int16_t>{2, 2, 1}));
    EXPECT_EQ(d.sidechain_channels, 2u);
}

TEST(Libparvolent, ParameterRecordsFollowTheTable) {
    const Library& lib = library();
    // The records are a bare array, so this count, together with the table's own, is what keeps
    // the loop below within bounds.
    ASSERT_EQ(*lib.num_params, 132u);
    const AuParamRecord* records = *lib.params;
    const auto infos = parvolent::ParvolentParams().param_infos();
    ASSERT_EQ(infos.size(), 132u);
    // Records and table are compared index by index, so a changed order fails as surely as a
    // changed value.
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(infos[i].name);
        EXPECT_EQ(records[i].id, infos[i].id);
        EXPECT_STREQ(records[i].name, infos[i].name.c_str());
        EXPECT_EQ(records[i].min, infos[i].range.min());
        EXPECT_EQ(records[i].max, infos[i].range.max());
        EXPECT_EQ(records[i].default_value, infos[i].default_plain);
        EXPECT_EQ(records[i].steps, infos[i].range.step_count());
        EXPECT_STREQ(records[i].group, "");
        EXPECT_EQ(records[i].midi_status, 0);
        EXPECT_EQ(records[i].midi_channel, -1);
    }
    // The loop would still pass if table and records changed together. These fixed values pin ids,
    // names and ranges at chosen places.
    EXPECT_EQ(records[0].id, 0x2D31A9u);
    EXPECT_STREQ(records[0].name, "Input Gain L");
    EXPECT_STREQ(records[0].unit_text, "dB");
    // The table declares this pair right before left.
    EXPECT_STREQ(records[22].name, "Ratio Polarity R");
    EXPECT_STREQ(records[23].name, "Ratio Polarity L");
    EXPECT_EQ(records[127].id, 0x1D2113u);
    EXPECT_EQ(records[127].steps, 6u);
    EXPECT_EQ(records[129].id, 0x324CC8u);
    EXPECT_STREQ(records[129].unit_text, "Hz");
    EXPECT_EQ(records[129].min, 400.0);
    EXPECT_EQ(records[129].max, 480.0);
    EXPECT_EQ(records[129].default_value, 440.0);
}

TEST(Libparvolent, TableTagAndEverySlot) {
    const Library& lib = library();
    ASSERT_NE(*lib.callbacks, nullptr);
    const AuCallbacks& t = lib.table();
    EXPECT_EQ(t.tag, 0x50417505u);
    void* slots[kSlotCount];
    // The first 8 bytes, where the tag lies, are left out; the rest must be exactly kSlotCount
    // pointers. A slot added without raising the count stops the build.
    static_assert(sizeof slots == sizeof(AuCallbacks) - 8);
    // Copying the bytes avoids reading differently typed function pointers through a void* lvalue.
    std::memcpy(slots, reinterpret_cast<const unsigned char*>(&t) + 8, sizeof slots);
    for (std::size_t i = 0; i < kSlotCount; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    // The count belongs to the product and not to an instance, so a null handle is accepted.
    EXPECT_EQ(t.param_count(nullptr), 132u);
}

TEST(Libparvolent, SecondInitKeepsTheRecords) {
    const Library& lib = library();
    // Noted before the second call: a host may keep these addresses, so a repeated init must not
    // build new records elsewhere.
    const AuDescriptor* descriptor = *lib.descriptor;
    const AuParamRecord* records = *lib.params;
    auto init = lib.symbol<std::int32_t()>("plarn_au_init");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(*lib.descriptor, descriptor);
    EXPECT_EQ(*lib.params, records);
    EXPECT_EQ(*lib.num_params, 132u);
}

TEST(Libparvolent, ExportsOnlyItsEntryPoints) {
    const Library& lib = library();
    for (const char* hidden : {"plarn_au_register", "plarn_au_constructor", "plarn_au_notify_latency",
                               "_ZN5plarn6wrapper12failure_textENSt15__exception_ptr13exception_ptrE"}) {
        // A lookup through a handle searches the library's dependencies too, so the name must be
        // absent there as well.
        EXPECT_EQ(dlsym(lib.handle, hidden), nullptr) << hidden;
    }
    for (const char* shown : {"plarn_abi_canary_v2", "plarn_build_editor", "plarn_preserve_dsp_state"}) {
        EXPECT_NE(dlsym(lib.handle, shown), nullptr) << shown;
    }
}

struct VersionCase {
    const char* text;
    std::uint32_t packed;
};

TEST(ParseVersion, Table) {
    // A missing or unreadable major becomes 1, while a bad minor or patch becomes 0. Spaces and a
    // plus sign are accepted, and a fourth part is ignored. Each part keeps its low byte: 300 is
    // 0x12C and leaves 0x2C. 4294967296 is 2^32, too large for 32 bits, so that major counts as
    // unreadable and gives 1.
    const VersionCase cases[] = {
        {"1.0.0", 0x00010000}, {"2", 0x00020000},   {"x.3.4", 0x00010304}, {"1.2.300", 0x0001022C},
        {"", 0x00010000},      {" 3 . +4 .5", 0x00030405}, {"1.2.3.4", 0x00010203}, {"1.-2.3", 0x00010003},
        {"4294967296.1", 0x00010100},
    };
    for (const VersionCase& c : cases) EXPECT_EQ(parse_version(c.text), c.packed) << '"' << c.text << '"';
}

}  // namespace
