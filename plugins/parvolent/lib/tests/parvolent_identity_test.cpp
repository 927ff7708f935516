/*
 * Pins the plug-in's registered identity to literal values, together with the 64-bit id hashed
 * from its reverse-domain string, so that renaming a field or altering the hash fails here.
 */
#include "plugins/parvolent/lib/parvolent_identity.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParvolentIdentity, FieldsHostsRegisterWith) {
    const plarn::PluginIdentity id = parvolent::identity();
    EXPECT_EQ(id.name, "Parvolent");
    EXPECT_EQ(id.vendor, "Tolvane");
    EXPECT_EQ(id.version, "1.0.0");
    EXPECT_EQ(id.category, "Dynamics");
    EXPECT_EQ(id.au_type, "aumf");
    EXPECT_EQ(id.au_subtype, "Pvnt");
    EXPECT_EQ(id.au_manufacturer, "Tlvn");
    EXPECT_EQ(id.preset_extension, "tolvanepreset");
    EXPECT_EQ(id.midi_input_ports, 1u);
}

TEST(ParvolentIdentity, HashIsPinnedSoOldStatesKeepLoading) {
    // FNV-1a 64 of "com.tolvane.parvolent", computed independently.
    EXPECT_EQ(parvolent::kPluginId, 0x4C2C8432699B7698ull);
    // The constant and the id answered by the identity object are compared, so neither can change
    // alone.
    EXPECT_EQ(parvolent::identity().plugin_id(), parvolent::kPluginId);
    EXPECT_EQ(plarn::fnv1a64(""), 0xCBF29CE484222325ull);
    // One byte tells FNV-1a, which xors before it multiplies, from FNV-1.
    EXPECT_EQ(plarn::fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
}

}  // namespace
