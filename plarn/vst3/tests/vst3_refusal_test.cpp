// Registration over fake products that break its rules. Each case runs in its own
// child process, as a bundle load would: GetPluginFactory three times, then the
// factory's queries. Every refusal prints its line once and leaves a factory that
// answers kInvalidArgument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "plarn/vst3/vst3_abi.hpp"
#include "plarn/vst3/vst3_register.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::vst3::testing {

// Drives plug-in registration with seven faulty products and one good one, picked at compile time
// by the template argument. Each variant is a type of its own, so its factory and class id are
// separate from the others'. A test starts scan_in_child for one variant in a child process; the
// child asks for the factory, which leads to bus_layouts(), and then queries it. The outcome comes
// back over two channels: the exit code tells how the queries were answered, and stderr carries
// the printed line. Since stderr is compared as a whole, a missing, repeated or extra line fails
// the test.
template <int Variant>
struct Fake : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;
    // Variants start from layouts that share one topology: a main input at index 0, the sidechain
    // at index 1, and a main output. Each faulty variant breaks a single rule, so the printed line
    // can be tied to it.
    static std::vector<BusLayout> bus_layouts() {
        const BusConfig side = BusConfig::stereo("Sidechain", true);
        BusLayout stereo = BusLayout::stereo();
        stereo.inputs.push_back(side);
        BusLayout mono_out = BusLayout::mono();
        mono_out.inputs.push_back(side);
        switch (Variant) {
            // No layout at all, which is different from a list holding one layout without buses;
            // kEmptyLine names the latter as the accepted form.
            case 0: return {};
            case 1: {
                BusLayout wide = stereo;
                // No single bus passes 32 here, so the refusal depends on adding up the buses of a
                // direction. The valid layout comes first, so the check has to look beyond the
                // first entry.
                wide.inputs[0] = BusConfig::custom(31, "Main");  // 31 + 2 = 33 inputs
                return {stereo, wide};
            }
            case 2: {
                BusLayout wide = stereo;
                // One output bus is too wide by itself. The inputs stay at 2 + 2 = 4, the number
                // the expected line reports.
                wide.outputs[0] = BusConfig::custom(33, "Main");
                return {wide};
            }
            case 3: return {stereo, mono_out, BusLayout::stereo()};  // one without the sidechain
            case 4: {
                BusLayout swapped = stereo;
                // The input total remains 4 channels, so the channel limit cannot be what refuses
                // this variant.
                std::swap(swapped.inputs[0], swapped.inputs[1]);  // same counts, kinds swapped
                return {stereo, swapped};
            }
            case 5: throw std::runtime_error("layouts unavailable");
            // An int carries no message text, so the expected line shows a placeholder where
            // variant 5 shows its what().
            case 6: throw 17;
            default: return {stereo, mono_out};  // differing widths only: registers
        }
    }
    void reset(ParamSet&, const ResetInfo&) {}
    ProcessStatus process(ParamSet&, const AudioBuffer&, const EventList&, const LogicProcessContext&) { return 0; }
};

}  // namespace plarn::vst3::testing

// A specialization has to be declared in a namespace enclosing the primary template, hence the
// closed test namespace above. It must also be seen before get_plugin_factory is instantiated for
// a Fake.
template <int V>
struct plarn::vst3::Vst3Export<plarn::vst3::testing::Fake<V>> {
    // The same name for each variant, so the expected lines can be fixed strings.
    static constexpr std::string_view type_name = "tests::Fake";
    static PluginIdentity identity() { return parvolent::identity(); }
    // The variant number goes into the last word, giving each fake a distinct class id.
    static constexpr Uid class_id = make_uid(1, 2, 3, static_cast<uint32>(V));
    static constexpr std::string_view url = "https://example.invalid";
};

namespace {

using namespace plarn::vst3;
using namespace plarn::vst3::testing;

// In the child: exits 0 when the factory answers with records, 3 when every query
// needing them answers kInvalidArgument, 4 for anything between.
template <int V>
[[noreturn]] void scan_in_child() {
    IPluginFactory* f = nullptr;
    // Asking three times shows that a refusal is remembered: a line printed per call would appear
    // three times in stderr. The queries below use the pointer from the last call.
    for (int i = 0; i < 3; ++i) f = get_plugin_factory<Fake<V>>();
    IPluginFactory3::Vtbl table{};
    // A factory object begins with the pointer to its function table. Reading it as the
    // IPluginFactory3 table reaches getClassInfoUnicode as well, though f has the base interface's
    // type.
    std::memcpy(&table, *reinterpret_cast<const IPluginFactory3::Vtbl* const*>(f), sizeof table);
    PFactoryInfo info{};
    PClassInfo c{};
    PClassInfo2 c2{};
    PClassInfoW cw{};
    void* obj = nullptr;
    const Uid cid = Vst3Export<Fake<V>>::class_id;
    // One call for each way of getting at a record: the factory's own, class 0 in three formats,
    // and an instance by class id.
    const tresult results[] = {
        table.getFactoryInfo(f, &info),
        table.getClassInfo(f, 0, &c),
        table.getClassInfo2(f, 0, &c2),
        table.getClassInfoUnicode(f, 0, &cw),
        table.createInstance(f, cid.data(), IComponent::iid.data(), &obj),
    };
    int refused = 0;
    // Only kInvalidArgument counts, so a different failure such as kResultFalse is not taken for a
    // refusal.
    for (const tresult r : results) refused += r == kInvalidArgument ? 1 : 0;
    // Five refusals give 3, none gives 0, and a mix such as 2 of 5 gives 4, which no test accepts.
    // std::exit does not return, as noreturn requires.
    std::exit(refused == 0 ? 0 : refused == 5 ? 3 : 4);
}

const std::string kEmptyLine =
    "[plarn VST3] tests::Fake::bus_layouts() returned an empty list - plugin will not register. Plugins with no "
    "audio I/O (e.g. aumi MIDI-effects) should return {plarn::BusLayout{}} explicitly.\n";
const std::string kTopologyLine =
    "[plarn VST3] tests::Fake declares bus layouts that differ in input/output bus count or kind. VST3 fixes one "
    "bus topology per plugin - only channel widths may vary across layouts, not the number of buses or their "
    "main/sidechain kind. Give every layout the same bus structure. Plugin will not register.\n";

TEST(Vst3RefusalDeathTest, EmptyLayoutListPrintsOnce) {
    EXPECT_EXIT(scan_in_child<0>(), ::testing::ExitedWithCode(3), ::testing::Eq(kEmptyLine));
}

// The line names both directions even when one is within the limit: 33 / 2 for the wide input, 4 /
// 33 for the wide output.
TEST(Vst3RefusalDeathTest, MoreThan32ChannelsInEitherDirection) {
    EXPECT_EXIT(scan_in_child<1>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn VST3] tests::Fake declares up to 33 input / 2 output channels, "
                                          "exceeding the shim's 32-channel-per-direction process limit - plugin "
                                          "will not register.\n")));
    EXPECT_EXIT(scan_in_child<2>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn VST3] tests::Fake declares up to 4 input / 33 output channels, "
                                          "exceeding the shim's 32-channel-per-direction process limit - plugin "
                                          "will not register.\n")));
}

// Variant 3 differs in bus count (2, 2, then 1 inputs), variant 4 only in kind; both must end in
// the same line.
TEST(Vst3RefusalDeathTest, LayoutsOfDifferentTopologies) {
    EXPECT_EXIT(scan_in_child<3>(), ::testing::ExitedWithCode(3), ::testing::Eq(kTopologyLine));
    EXPECT_EXIT(scan_in_child<4>(), ::testing::ExitedWithCode(3), ::testing::Eq(kTopologyLine));
}

// The exceptions leave bus_layouts() during registration and must not reach the host: the child
// still gets a factory and exits with 3 rather than being terminated.
TEST(Vst3RefusalDeathTest, FailuresWhileRegistering) {
    EXPECT_EXIT(scan_in_child<5>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string("[plarn VST3] panic during register for tests::Fake: layouts unavailable\n")));
    EXPECT_EXIT(scan_in_child<6>(), ::testing::ExitedWithCode(3),
                ::testing::Eq(std::string(
                    "[plarn VST3] panic during register for tests::Fake: <non-string panic payload>\n")));
}

TEST(Vst3RefusalDeathTest, LayoutsDifferingOnlyInWidthRegisterSilently) {
    // createInstance of our class answers kResultFalse (not yet instantiable), the
    // queries kResultOk: no kInvalidArgument at all.
    EXPECT_EXIT(scan_in_child<7>(), ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
}

}  // namespace
