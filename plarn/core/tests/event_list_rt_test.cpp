// The render thread fills, sorts, reads and clears event lists and converts MIDI
// every block; none of that may touch the heap once the list and the assembler exist.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plarn/core/event_list.hpp"
#include "plarn/core/midi_convert.hpp"
#include "plarn/core/sysex_assembler.hpp"
#include "plarn/core/ump.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn {
namespace {

using plarn::testing::AllocationScope;

TEST(EventListRealtime, CounterSeesAllocations) {
    AllocationScope scope;
    auto p = std::make_unique<int>(1);
    EXPECT_EQ(scope.count(), 1u);
}

TEST(EventListRealtime, ABlockOfEventWorkAllocatesNothing) {
    constexpr std::size_t kCapacity = 512;
    EventList list(kCapacity);
    EventList out(kCapacity);
    SysExAssembler assembler;
    const std::vector<std::uint8_t> sysex(1000, 0x11);
    // 40 bytes: a start, five continues and an end.
    std::array<ump::Words2, 7> packets{};
    for (std::size_t k = 0; k < packets.size(); ++k) packets[k] = *ump::pack_sysex7(0, std::span(sysex).first(40), k);
    std::uint64_t sink = 0;

    AllocationScope scope;
    for (int block = 0; block < 4; ++block) {
        list.clear();
        out.clear();
        assembler.reset();
        // Offsets arrive out of order, as wrappers append sources one after another.
        for (std::uint32_t i = 0; i < 100; ++i) {
            push_midi1_message(list, (i * 37) % 256, 0x90, static_cast<std::uint8_t>(i), 100);
        }
        for (const ump::Words2& w : packets) push_ump_packet(list, assembler, 50, w);
        const std::uint32_t note[2] = {0x40913C00, 0x80000000};
        push_ump_packet(list, assembler, 3, note);
        list.push_sysex(7, sysex);
        list.push(Event::param_change({0.5, 1}, 9));
        while (list.push(Event::note_off({0, 0, 1, 0}, 1))) {
        }
        list.sort_by_offset();

        for (const Event& e : list) {
            if (auto payload = list.sysex_payload(e)) sink += payload->size();
            if (auto up = e.to_midi2()) {
                if (auto words = ump::pack_midi2(*up)) sink += (*words)[0];
                if (auto down = up->to_midi1()) out.push(*down);
            }
            if (auto msg = event_to_midi1_message(e)) sink += msg->status;
            if (auto pkt = event_to_ump(e, MidiProtocol::Midi2)) sink += pkt->words[1];
            sink += ump_packet_count(e, MidiProtocol::Midi1);
        }
        for (std::size_t k = 0; k < ump::sysex7_packet_count(sysex.size()); ++k) {
            sink += (*ump::pack_sysex7(0, sysex, k))[0];
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(list.size(), kCapacity);
    EXPECT_GT(sink, 0u);
}

}  // namespace
}  // namespace plarn
