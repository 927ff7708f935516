// Registration over fake products that break its rules. Each case runs in its own
// child process, as a library load would, and checks its lines there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "plarn/au/au_register.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::au::testing {

// A minimal product whose variant number picks one rule to break. Being a template parameter, the
// number makes each variant its own type with its own layouts and identity. Variants 2 and 6 have
// ordinary layouts and differ only in the identity given below.
template <int Variant>
struct Fake : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;
    static std::vector<BusLayout> bus_layouts() {
        const BusConfig side = BusConfig::stereo("Sidechain", true);
        BusLayout stereo = BusLayout::stereo();
        switch (Variant) {
            case 0: return {};
            case 1: {
                // The offending layout is returned second, so a check that looked at the first one
                // alone would miss it.
                BusLayout two_aux = stereo;
                two_aux.inputs.push_back(side);
                two_aux.inputs.push_back(side);
                BusLayout one_aux = stereo;
                one_aux.inputs.push_back(side);
                return {one_aux, two_aux};
            }
            // Throws a plain int, which carries no message, to reach the fallback text; the next
            // variant throws one that has text.
            case 3: throw 17;
            case 4: throw Fatal("min > max, or either was NaN");
            case 5: {
                // The first layout is the default and sets the sidechain width to 2. The wide one
                // has 4 and is dropped, while mono also has 2 and stays.
                BusLayout wide = stereo;
                wide.inputs.push_back(BusConfig::custom(4, "Side", true));
                BusLayout narrow = stereo;
                narrow.inputs.push_back(side);
                BusLayout mono = BusLayout::mono();
                mono.inputs.push_back(side);
                return {narrow, wide, mono};
            }
            // No input buses at all and one stereo output.
            case 7: return {BusLayout{{}, {BusConfig::stereo("Main")}}};
            // Stereo with one stereo sidechain, the valid shape shared by the variants not listed
            // above.
            default: stereo.inputs.push_back(side); return {stereo};
        }
    }
    // Registration needs these members to exist, but the tests here never run audio through them.
    void reset(ParamSet&, const ResetInfo&) {}
    ProcessStatus process(ParamSet&, const AudioBuffer&, const EventList&, const LogicProcessContext&) { return 0; }
};

}  // namespace plarn::au::testing

// Supplies the type name and identity that registration asks for. The name is the "tests::Fake"
// seen in the expected messages.
template <int V>
struct plarn::au::AuExport<plarn::au::testing::Fake<V>> {
    static constexpr std::string_view type_name = "tests::Fake";
    static PluginIdentity identity() {
        PluginIdentity id = parvolent::identity();
        // Three characters where a code needs four; the other variants keep the real product's
        // identity.
        if (V == 2) id.au_subtype = "Pvn";
        if (V == 6) id.midi_input_ports = 2;
        return id;
    }
};

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;

// In the child: registers and exits 0 when it registered, 3 when not; the parent
// checks the exit code and every line the child printed.
template <int V>
[[noreturn]] void register_in_child() {
    // std::exit does not unwind the stack, so the registration is not destroyed before the child
    // ends.
    const std::unique_ptr<AuRegistration> reg = au_register<Fake<V>>("AU");
    std::exit(reg != nullptr ? 0 : 3);
}

TEST(RegistrationRefusalDeathTest, EmptyLayoutList) {
    // The matcher compares everything the child wrote to stderr, so an additional or missing line
    // fails as well as wrong text.
    EXPECT_EXIT(register_in_child<0>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn AU] tests::Fake::bus_layouts() returned an empty list - plugin will not "
                                  "register. Plugins with no audio I/O (e.g. aumi MIDI-effects) should return "
                                  "{plarn::BusLayout{}} explicitly.\n")));
}

TEST(RegistrationRefusalDeathTest, MoreThanOneAuxiliaryBus) {
    EXPECT_EXIT(register_in_child<1>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn AU] tests::Fake: declares more than one auxiliary input bus. AU exposes a "
                                  "single sidechain input element, so multiple aux buses can't be routed "
                                  "independently. Declare at most one auxiliary (sidechain) input bus for AU. "
                                  "Plugin will not register.\n")));
}

TEST(RegistrationRefusalDeathTest, FourCcOfThreeBytes) {
    // The bad code is found while registering, so the failure is caught and printed there and the
    // child still exits normally with 3.
    EXPECT_EXIT(register_in_child<2>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn AU] panic during register for tests::Fake: FourCC must be exactly 4 bytes\n")));
}

TEST(RegistrationRefusalDeathTest, FailuresWithAndWithoutText) {
    // Neither exception may leave the registration call: if one did, the child would end
    // abnormally instead of exiting with 3.
    EXPECT_EXIT(register_in_child<3>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn AU] panic during register for tests::Fake: <non-string panic payload>\n")));
    EXPECT_EXIT(register_in_child<4>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn AU] panic during register for tests::Fake: min > max, or either was NaN\n")));
}

TEST(RegistrationRefusalDeathTest, WarningsThatStillRegister) {
    // Exit code 0 shows that a mismatched layout costs only itself. The 2 in the message is the
    // default layout's sidechain width, against 4 in the dropped one.
    EXPECT_EXIT(register_in_child<5>(), ::testing::ExitedWithCode(0),
                ::testing::Eq(std::string("[plarn AU] tests::Fake: 1 layout(s) dropped - their sidechain width differs from "
                                  "the default layout's (2); AU wires a single fixed sidechain width\n")));
    // Too many MIDI ports also only warns, and the plug-in registers.
    EXPECT_EXIT(register_in_child<6>(), ::testing::ExitedWithCode(0),
                ::testing::Eq(std::string("[plarn AU] plugin declares 2 MIDI input ports, but AU carries one - routing all "
                                  "input MIDI to port 0.\n")));
}

TEST(Registration, ChannelConfigurations) {
    const auto narrow_wide = au_register<Fake<5>>("AU");
    ASSERT_NE(narrow_wide, nullptr);
    const AuDescriptor& d = narrow_wide->descriptor;
    // Three layouts came in and the wide one was dropped, leaving 2 in 2 out and 1 in 1 out in
    // their original order.
    ASSERT_EQ(d.config_count, 2u);
    EXPECT_EQ(d.config_inputs[0], 2);
    EXPECT_EQ(d.config_inputs[1], 1);
    EXPECT_EQ(d.config_outputs[1], 1);
    EXPECT_EQ(d.sidechain_channels, 2u);

    // One configuration: no lists. No input bus: main input and sidechain 0.
    const auto no_input = au_register<Fake<7>>("AU");
    // With a single layout the channel counts in the descriptor say everything, so the list
    // pointers stay null and the count is 0.
    ASSERT_NE(no_input, nullptr);
    EXPECT_EQ(no_input->descriptor.config_inputs, nullptr);
    EXPECT_EQ(no_input->descriptor.config_outputs, nullptr);
    EXPECT_EQ(no_input->descriptor.config_count, 0u);
    EXPECT_EQ(no_input->descriptor.main_input_channels, 0u);
    EXPECT_EQ(no_input->descriptor.sidechain_channels, 0u);
    EXPECT_EQ(no_input->descriptor.output_channels, 2u);
    EXPECT_EQ(no_input->callbacks.tag, kCallbacksTag);
    EXPECT_EQ(no_input->params.size(), 132u);
}

TEST(Registration, CountAuxInputs) {
    // Three edges: no layouts gives 0, a main bus plus a sidechain gives 1, and a layout with no
    // buses gives 0 rather than wrapping below zero.
    EXPECT_EQ(count_aux_inputs({}), 0u);
    EXPECT_EQ(count_aux_inputs(Fake<8>::bus_layouts()), 1u);
    EXPECT_EQ(count_aux_inputs({plarn::BusLayout{}}), 0u);
}

}  // namespace
