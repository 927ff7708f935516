#include "plugins/parvolent/gui/stereo_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "plarn/testing/recording_bridge.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui {
namespace {

using plarn::testing::Call;
using plarn::testing::push_gesture;
using plarn::testing::RecordingBridge;

constexpr std::span<const StereoLinkRow> kRows{STEREO_LINK_ROWS};
constexpr std::size_t kN = kStereoLinkRowCount;

// Narrowed through a float, as the synchroniser stores values.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

std::string dump(const std::vector<Call>& calls) {
    std::string s;
    for (const Call& c : calls) s += plarn::testing::describe(c) + "\n";
    return s;
}

class LinkSync : public ::testing::Test {
protected:
    RecordingBridge bridge;
    tolvane::gui::MapTempMemory memory;

    // Left values 0.1, 0.2 ..., right values apart from them, links as given.
    void seed(bool links_on) {
        for (std::size_t i = 0; i < kN; ++i) {
            bridge.values[kRows[i].left] = 0.01 * static_cast<double>(i + 1);
            bridge.values[kRows[i].right] = 0.9 - 0.01 * static_cast<double>(i);
            bridge.values[kRows[i].link] = links_on ? 1.0 : 0.0;
        }
    }
    std::vector<Call> frame(LinkMode mode) {
        sync_stereo_links(kRows, mode, memory, bridge);
        return bridge.take();
    }
    std::set<std::uint32_t> links_on() {
        std::set<std::uint32_t> on;
        for (const StereoLinkRow& r : kRows) {
            if (bridge.values[r.link] > 0.5) on.insert(r.link);
        }
        return on;
    }
    const StereoLinkState& state() {
        const StereoLinkState* st = memory.get_mut<StereoLinkState>(kStereoLinkStateKey);
        EXPECT_NE(st, nullptr);
        return *st;
    }
};

TEST(LinkTable, MatchesTheParameterSet) {
    const ParvolentParams params;
    const auto infos = params.param_infos();
    const auto name_of = [&](std::uint32_t id) -> std::string {
        for (const auto& info : infos) {
            if (info.id == id) return info.name;
        }
        return "(missing)";
    };
    std::set<std::uint32_t> ids;
    for (const StereoLinkRow& r : kRows) {
        const std::string l = name_of(r.left), rr = name_of(r.right), k = name_of(r.link);
        EXPECT_EQ(l.substr(l.size() - 2), " L") << r.label;
        EXPECT_EQ(rr.substr(0, rr.size() - 2) + " L", l) << r.label;
        EXPECT_EQ(rr.substr(rr.size() - 2), " R") << r.label;
        EXPECT_EQ(k.rfind("Link ", 0), 0u) << r.label << ": " << k;
        ids.insert({r.left, r.right, r.link});
    }
    EXPECT_EQ(ids.size(), 3 * kN);
    // The three rows out of the parameter table's pair order, and the ends.
    EXPECT_EQ(kRows[35].label, "Feedback Division");
    EXPECT_EQ(kRows[35].link, 0x3591B9u);
    EXPECT_EQ(kRows[36].label, "Feedback Pitch Note");
    EXPECT_EQ(kRows[36].left, 0xB0DDDCu);
    EXPECT_EQ(kRows[37].label, "Feedback Delay Time");
    EXPECT_EQ(kRows[37].right, 0xD376BEu);
    EXPECT_EQ(kRows[0].left, 0x2D31A9u);
    EXPECT_EQ(kRows[40].link, 0x3D17A8u);
    EXPECT_EQ(find_link_row(kRows, 0xA5A0FC), &kRows[40]);
    EXPECT_EQ(find_link_row(kRows, kStereoLinkParamId), nullptr);
    EXPECT_EQ(link_mode_from_index(0), LinkMode::Linked);
    EXPECT_EQ(link_mode_from_index(1), LinkMode::Adjustable);
    EXPECT_EQ(link_mode_from_index(2), LinkMode::Unlinked);
    EXPECT_EQ(link_mode_from_index(7), LinkMode::Linked);
}

TEST_F(LinkSync, FirstFrameOnlyObserves) {
    seed(true);  // Linked with unequal members
    EXPECT_TRUE(frame(LinkMode::Linked).empty());
    EXPECT_TRUE(state().initialised);
    EXPECT_FALSE(state().saved_adjustable);  // all on is no choice
    EXPECT_TRUE(frame(LinkMode::Linked).empty());  // nothing moved, nothing written
    EXPECT_EQ(state().last_l.at(kRows[3].left), static_cast<float>(0.04));
}

TEST_F(LinkSync, MovesAreMirroredOnce) {
    seed(true);
    frame(LinkMode::Linked);
    const StereoLinkRow& row = kRows[7];
    struct Case {
        const char* what;
        double dl, dr;
        std::vector<Call> expected;
    };
    const double l0 = bridge.values[row.left], r0 = bridge.values[row.right];
    std::vector<Call> l_to_r, r_to_l;
    push_gesture(l_to_r, row.right, f32(l0 + 0.01));
    push_gesture(r_to_l, row.left, f32(r0 + 0.01));
    // After each case both members are equal again, so the next starts from that.
    bridge.values[row.left] = l0 + 0.01;
    EXPECT_EQ(frame(LinkMode::Linked), l_to_r) << "only L moved";
    EXPECT_TRUE(frame(LinkMode::Linked).empty()) << "its own write is not mirrored back";

    bridge.values[row.right] = r0 + 0.01;
    EXPECT_EQ(frame(LinkMode::Linked), r_to_l) << "only R moved";

    bridge.values[row.left] = 0.3;
    bridge.values[row.right] = 0.6;
    EXPECT_TRUE(frame(LinkMode::Linked).empty()) << "both moved: neither wins";
    EXPECT_TRUE(frame(LinkMode::Linked).empty());

    bridge.values[row.left] = 0.3 + 1e-7;
    EXPECT_TRUE(frame(LinkMode::Linked).empty()) << "1e-7 is no move";

    // A widget writing its partner directly (the pot does) is not mirrored again.
    bridge.values[row.left] = 0.7;
    bridge.values[row.right] = 0.7;
    EXPECT_TRUE(frame(LinkMode::Linked).empty());
    EXPECT_TRUE(frame(LinkMode::Linked).empty());

    // With the link off a move is only recorded.
    bridge.values[row.link] = 0.0;
    frame(LinkMode::Linked);
    bridge.values[row.left] = 0.2;
    EXPECT_TRUE(frame(LinkMode::Linked).empty());
    EXPECT_EQ(state().last_l.at(row.left), 0.2f);
}

TEST_F(LinkSync, UnlinkedToLinkedSetsEveryLinkAndCopiesInTableOrder) {
    seed(false);
    frame(LinkMode::Unlinked);
    // Unlinked -> Adjustable without a saved set writes nothing.
    EXPECT_TRUE(frame(LinkMode::Adjustable).empty());
    EXPECT_TRUE(links_on().empty());
    const std::vector<Call> calls = frame(LinkMode::Linked);
    std::vector<Call> expected;
    for (const StereoLinkRow& r : kRows) {
        push_gesture(expected, r.link, 1.0);
        push_gesture(expected, r.right, f32(bridge.values[r.left]));
    }
    EXPECT_EQ(calls, expected) << dump(calls);
    EXPECT_EQ(links_on().size(), kN);
    // Rows 35-37 go in the link table's order: Division, Pitch Note, Delay Time.
    const auto at = [&](std::uint32_t id) {
        return std::find(calls.begin(), calls.end(), plarn::testing::begin(id)) - calls.begin();
    };
    EXPECT_LT(at(0x3591B9), at(0xAAB4CC));
    EXPECT_LT(at(0xAAB4CC), at(0x01D964));
    EXPECT_TRUE(frame(LinkMode::Linked).empty());
}

TEST_F(LinkSync, ModeChangesWithAndWithoutASavedSet) {
    // No saved set: Linked -> Adjustable writes nothing, the links stay as they are.
    seed(true);
    frame(LinkMode::Linked);
    EXPECT_TRUE(frame(LinkMode::Adjustable).empty());
    EXPECT_EQ(links_on().size(), kN);

    // The user switches a few off while Adjustable: that becomes the saved set.
    for (std::size_t i : {2u, 5u, 30u}) bridge.values[kRows[i].link] = 0.0;
    frame(LinkMode::Adjustable);
    ASSERT_TRUE(state().saved_adjustable);
    EXPECT_EQ(state().saved_adjustable->size(), kN - 3);

    // Adjustable -> Unlinked: every link off.
    std::vector<Call> calls = frame(LinkMode::Unlinked);
    std::vector<Call> expected;
    for (const StereoLinkRow& r : kRows) push_gesture(expected, r.link, 0.0);
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(links_on().empty());

    // Unlinked -> Adjustable restores exactly the saved set, copying no member.
    bridge.values[kRows[9].left] = 0.0;
    bridge.values[kRows[9].right] = 1.0;
    calls = frame(LinkMode::Adjustable);
    EXPECT_EQ(calls.size(), 3 * kN);
    std::set<std::uint32_t> want;
    for (std::size_t i = 0; i < kN; ++i) {
        if (i != 2 && i != 5 && i != 30) want.insert(kRows[i].link);
    }
    EXPECT_EQ(links_on(), want);
    EXPECT_EQ(bridge.values[kRows[9].right], 1.0);
    EXPECT_TRUE(frame(LinkMode::Adjustable).empty());

    // Adjustable -> Linked saves the current set first, then links all.
    bridge.values[kRows[12].link] = 0.0;
    frame(LinkMode::Linked);
    EXPECT_EQ(links_on().size(), kN);
    ASSERT_TRUE(state().saved_adjustable);
    EXPECT_EQ(state().saved_adjustable->size(), kN - 4);
    EXPECT_EQ(bridge.values[kRows[9].right], f32(0.0));

    // Linked -> Adjustable now restores those 37; Linked -> Unlinked clears all.
    frame(LinkMode::Adjustable);
    EXPECT_EQ(links_on().size(), kN - 4);
    frame(LinkMode::Linked);
    frame(LinkMode::Unlinked);
    EXPECT_TRUE(links_on().empty());
    // All off while Adjustable is no choice either: the saved set survives.
    frame(LinkMode::Adjustable);
    EXPECT_EQ(links_on().size(), kN - 4);
}

TEST_F(LinkSync, AMenuToggleWhileLinkedGivesWayToTheSavedSet) {
    // Some links chosen while Adjustable, then Linked.
    seed(true);
    bridge.values[kRows[3].link] = 0.0;
    frame(LinkMode::Adjustable);
    frame(LinkMode::Linked);
    EXPECT_EQ(links_on().size(), kN);
    // Switching row 8 off from its menu makes the mode Adjustable ...
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, kRows[8].left, false, false);
    EXPECT_EQ(bridge.values[kStereoLinkParamId], 0.5);
    bridge.take();
    // ... and the next frame's mode change restores the saved set, row 8 on again.
    frame(LinkMode::Adjustable);
    std::set<std::uint32_t> want;
    for (std::size_t i = 0; i < kN; ++i) {
        if (i != 3) want.insert(kRows[i].link);
    }
    EXPECT_EQ(links_on(), want);
}

TEST_F(LinkSync, FirstFrameSavesAPartialSet) {
    seed(false);
    bridge.values[kRows[4].link] = 1.0;
    frame(LinkMode::Adjustable);
    ASSERT_TRUE(state().saved_adjustable);
    EXPECT_EQ(*state().saved_adjustable, std::vector<std::uint32_t>{kRows[4].link});
}

TEST_F(LinkSync, ExternalLinkOnCopiesOnceAndUnseenLinksNever) {
    seed(false);
    frame(LinkMode::Unlinked);
    const StereoLinkRow& row = kRows[20];
    bridge.values[row.link] = 1.0;  // the host or a preset
    std::vector<Call> expected;
    push_gesture(expected, row.right, f32(bridge.values[row.left]));
    EXPECT_EQ(frame(LinkMode::Unlinked), expected);
    EXPECT_TRUE(frame(LinkMode::Unlinked).empty());

    // A link the state has no entry for never copies.
    StereoLinkState* st = memory.get_mut<StereoLinkState>(kStereoLinkStateKey);
    ASSERT_NE(st, nullptr);
    const StereoLinkRow& unseen = kRows[21];
    st->last_link.erase(unseen.link);
    st->last_l.erase(unseen.left);
    st->last_r.erase(unseen.right);
    bridge.values[unseen.link] = 1.0;
    EXPECT_TRUE(frame(LinkMode::Unlinked).empty());
    EXPECT_EQ(state().last_link.at(unseen.link), true);
}

TEST_F(LinkSync, ModeButtons) {
    // 10 of 41 on, observed by the synchroniser while Adjustable.
    seed(false);
    for (std::size_t i = 0; i < 10; ++i) bridge.values[kRows[i].link] = 1.0;
    frame(LinkMode::Adjustable);

    // "Linked": saves those 10, links all, copies every left value right, Stereo Link 0.0.
    link_mode_button_clicked(kRows, kStereoLinkParamId, memory, bridge, LinkMode::Adjustable, LinkMode::Linked);
    std::vector<Call> calls = bridge.take();
    std::vector<Call> want;
    for (const StereoLinkRow& r : kRows) {
        push_gesture(want, r.link, 1.0);
        push_gesture(want, r.right, f32(bridge.values[r.left]));
    }
    push_gesture(want, kStereoLinkParamId, 0.0);
    EXPECT_EQ(calls, want);
    ASSERT_TRUE(state().saved_adjustable);
    EXPECT_EQ(state().saved_adjustable->size(), 10u);

    // "Adjustable": exactly those 10 on, the other 31 off.
    link_mode_button_clicked(kRows, kStereoLinkParamId, memory, bridge, LinkMode::Linked, LinkMode::Adjustable);
    EXPECT_EQ(links_on().size(), 10u);
    EXPECT_EQ(bridge.values[kStereoLinkParamId], 0.5);
    EXPECT_EQ(state().saved_adjustable->size(), 10u);

    // "Unlinked" with all on keeps the saved set and switches every link off.
    for (const StereoLinkRow& r : kRows) bridge.values[r.link] = 1.0;
    bridge.take();
    link_mode_button_clicked(kRows, kStereoLinkParamId, memory, bridge, LinkMode::Linked, LinkMode::Unlinked);
    EXPECT_TRUE(links_on().empty());
    EXPECT_EQ(state().saved_adjustable->size(), 10u);
    EXPECT_EQ(bridge.take().size(), 3 * kN + 3);

    // The selected button again: its link gestures, no Stereo Link gesture.
    link_mode_button_clicked(kRows, kStereoLinkParamId, memory, bridge, LinkMode::Unlinked, LinkMode::Unlinked);
    calls = bridge.take();
    EXPECT_EQ(calls.size(), 3 * kN);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), plarn::testing::begin(kStereoLinkParamId)), 0);

    // Without a saved set "Adjustable" sends nothing but the mode.
    tolvane::gui::MapTempMemory fresh;
    link_mode_button_clicked(kRows, kStereoLinkParamId, fresh, bridge, LinkMode::Linked, LinkMode::Adjustable);
    want.clear();
    push_gesture(want, kStereoLinkParamId, 0.5);
    EXPECT_EQ(bridge.take(), want);
    EXPECT_EQ(link_mode_value(LinkMode::Unlinked), 1.0);
}

TEST(LinkToggle, AllSomeNoneFromEitherSide) {
    RecordingBridge bridge;
    for (const StereoLinkRow& r : kRows) {
        bridge.values[r.left] = 0.25;
        bridge.values[r.right] = 0.75;
        bridge.values[r.link] = 1.0;
    }
    const StereoLinkRow& row = kRows[10];
    // One off while all were on: Adjustable; no copy when switching off.
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, row.link, false, false);
    std::vector<Call> expected;
    push_gesture(expected, row.link, 0.0);
    push_gesture(expected, kStereoLinkParamId, 0.5);
    EXPECT_EQ(bridge.take(), expected);

    // Back on from the right member: R is copied to L, all on again: Linked.
    bridge.values[row.right] = 0.1;
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, row.right, true, true);
    expected.clear();
    push_gesture(expected, row.link, 1.0);
    push_gesture(expected, row.left, f32(0.1));
    push_gesture(expected, kStereoLinkParamId, 0.0);
    EXPECT_EQ(bridge.take(), expected);

    // From the left (or the link id): L to R.
    bridge.values[row.link] = 0.0;
    bridge.values[row.left] = 0.3;
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, row.link, true, false);
    EXPECT_EQ(bridge.values[row.right], f32(0.3));

    // None on: Unlinked.
    for (const StereoLinkRow& r : kRows) bridge.values[r.link] = 0.0;
    bridge.values[row.link] = 1.0;
    bridge.take();
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, row.left, false, false);
    EXPECT_EQ(bridge.values[kStereoLinkParamId], 1.0);
    bridge.take();

    // An id in no row sends nothing.
    apply_link_toggle(kRows, kStereoLinkParamId, bridge, 0x123456, true, false);
    EXPECT_TRUE(bridge.take().empty());
}

TEST(LinkHost, AnswersAndMenuTexts) {
    RecordingBridge bridge;
    const StereoLinkRow& row = kRows[0];
    bridge.values[row.link] = 1.0;
    EXPECT_TRUE(link_is_linked(kRows, bridge, row.left));
    EXPECT_TRUE(link_is_linked(kRows, bridge, row.link));
    EXPECT_FALSE(link_is_linked(kRows, bridge, 0x999999));
    EXPECT_EQ(link_partner(kRows, bridge, row.left), row.right);
    EXPECT_EQ(link_partner(kRows, bridge, row.right), row.left);
    EXPECT_EQ(link_partner(kRows, bridge, row.link), std::nullopt);
    EXPECT_EQ(link_partner(kRows, bridge, 0x999999), std::nullopt);
    bridge.values[row.link] = 0.5;
    EXPECT_FALSE(link_is_linked(kRows, bridge, row.left));
    EXPECT_EQ(link_partner(kRows, bridge, row.left), std::nullopt);

    EXPECT_EQ(link_menu_check_label(true), "Linked (L <-> R)");
    EXPECT_EQ(link_menu_check_label(false), "Unlinked");
    EXPECT_EQ(link_menu_group_text("Feedback Delay"), "Group: Feedback Delay");

    // The menu's check box on the R member copies R to L.
    bridge.values[row.link] = 0.0;
    bridge.values[row.left] = 0.2;
    bridge.values[row.right] = 0.8;
    link_menu_toggle(kRows, kStereoLinkParamId, bridge, row.right, true);
    EXPECT_EQ(bridge.values[row.left], f32(0.8));
    bridge.values[row.link] = 0.0;
    bridge.values[row.right] = 0.4;
    link_menu_toggle(kRows, kStereoLinkParamId, bridge, row.left, true);
    EXPECT_EQ(bridge.values[row.right], f32(0.8));
}

TEST(LinkGrid, HeadersAndClicks) {
    const auto entries = link_grid_entries(kRows);
    std::vector<std::string> headers;
    for (const LinkGridEntry& e : entries) {
        if (e.header) headers.push_back(e.text);
    }
    const std::vector<std::string> want{"-- INPUT --",          "-- DYNAMICS --", "-- ENVELOPE --",
                                        "-- OUTPUT --",         "-- Feedback Delay --", "-- FILTER MOD --"};
    EXPECT_EQ(headers, want);
    EXPECT_EQ(entries.size(), kN + 6);
    EXPECT_TRUE(entries[0].header);
    EXPECT_EQ(entries[1].text, "Input Gain");
    EXPECT_EQ(entries.back().text, "Filter Mod Amount");
    EXPECT_EQ(entries.back().row, 40u);

    RecordingBridge bridge;
    const StereoLinkRow& row = kRows[39];
    bridge.values[row.left] = 0.2;
    bridge.values[row.right] = 0.6;
    link_grid_click(kRows, kStereoLinkParamId, bridge, 39, true);  // "R": on, R to L
    EXPECT_EQ(bridge.values[row.link], 1.0);
    EXPECT_EQ(bridge.values[row.left], f32(0.6));
    EXPECT_EQ(bridge.values[kStereoLinkParamId], 0.5);
    link_grid_click(kRows, kStereoLinkParamId, bridge, 39, false);  // "L": off again
    EXPECT_EQ(bridge.values[row.link], 0.0);
    EXPECT_EQ(bridge.values[kStereoLinkParamId], 1.0);
}

}  // namespace
}  // namespace parvolent::gui
