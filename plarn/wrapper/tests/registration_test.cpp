/*
 * Pins the exact wording of the registration lines and checks that the parameter table is built
 * once with the set's own records.
 */
#include "plarn/wrapper/registration.hpp"

#include <gtest/gtest.h>

#include "plarn/wrapper/tests/wrapper_fakes.hpp"

namespace {

using namespace plarn::wrapper;

TEST(RegistrationLines, EmptyLayoutsAndMidiPorts) {
    EXPECT_EQ(empty_layouts_line("AU", "demo::Fx"),
              "[plarn AU] demo::Fx::bus_layouts() returned an empty list - plugin will not register. Plugins with "
              "no audio I/O (e.g. aumi MIDI-effects) should return {plarn::BusLayout{}} explicitly.");
    EXPECT_EQ(midi_ports_line("AU", 2, "input"),
              "[plarn AU] plugin declares 2 MIDI input ports, but AU carries one - routing all input MIDI to port 0.");
}

TEST(ParamInfosInit, SameRecordsAsTheSetOnce) {
    const auto& first = param_infos_init<plarn::wrapper::testing::StateLogic>();
    const auto& again = param_infos_init<plarn::wrapper::testing::StateLogic>();
    // Equal addresses prove that both calls return the same static table, not two equal copies.
    EXPECT_EQ(&first, &again);
    // A separate set supplies the expected records; `fresh` is a value, so it outlives the
    // temporary set.
    const auto fresh = plarn::wrapper::testing::TextParams().param_infos();
    // Asserted, because the loop indexes `first` by the size of `fresh`.
    ASSERT_EQ(first.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(first[i].id, fresh[i].id);
        EXPECT_EQ(first[i].name, fresh[i].name);
    }
}

}  // namespace
