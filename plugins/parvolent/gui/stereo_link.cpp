/*
 * Keeps the left and right parameters of each row equal while the row's link is on.
 * sync_stereo_links compares the bridge's values with those seen on its previous call, held in a
 * StereoLinkState in TempMemory, and copies the side that moved to the other. The click and toggle
 * functions write parameters directly and leave that history alone, so the next sync picks up
 * their changes. The state also remembers the last partial set of links, which brings Adjustable
 * back after a spell in Linked or Unlinked.
 */
#include "plugins/parvolent/gui/stereo_link.hpp"

#include <algorithm>
#include <cmath>

namespace parvolent::gui {

namespace {

float read(plarn::EditorBridge& bridge, std::uint32_t id) { return static_cast<float>(bridge.get_param(id)); }

bool link_on(plarn::EditorBridge& bridge, std::uint32_t link) { return read(bridge, link) > 0.5f; }

// Each call is a complete gesture of its own, so linking one row in Linked mode sends two.
void write(plarn::EditorBridge& bridge, std::uint32_t id, float value) {
    bridge.begin_edit(id);
    bridge.set_param(id, static_cast<double>(value));
    bridge.end_edit(id);
}

// The saved set is only replaced by a real choice: some links on, not all.
void save_adjustable(StereoLinkState& st, std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge) {
    std::vector<std::uint32_t> on;
    for (const StereoLinkRow& row : rows) {
        if (link_on(bridge, row.link)) on.push_back(row.link);
    }
    // With four rows, one to three links on replace the saved set, while none or four leave it
    // alone.
    if (!on.empty() && on.size() < rows.size()) st.saved_adjustable = std::move(on);
}

// Only records what it finds and writes nothing, so the first sync does not change a linked pair
// whose sides already differ.
void first_frame(StereoLinkState& st, std::span<const StereoLinkRow> rows, LinkMode mode,
                 plarn::EditorBridge& bridge) {
    std::vector<std::uint32_t> on;
    for (const StereoLinkRow& row : rows) {
        st.last_l[row.left] = read(bridge, row.left);
        st.last_r[row.right] = read(bridge, row.right);
        const bool k = link_on(bridge, row.link);
        st.last_link[row.link] = k;
        if (k) on.push_back(row.link);
    }
    if (!on.empty() && on.size() < rows.size()) st.saved_adjustable = std::move(on);
    st.last_mode = mode;
    st.initialised = true;
}

// Updates the history along with its writes, so the follow and mirror steps later in the same sync
// do not take them for outside changes. The adjustable set has to be saved before the links are
// overwritten.
void change_mode(StereoLinkState& st, std::span<const StereoLinkRow> rows, LinkMode mode,
                 plarn::EditorBridge& bridge) {
    if (st.last_mode == LinkMode::Adjustable) save_adjustable(st, rows, bridge);
    switch (mode) {
        case LinkMode::Linked:
            for (const StereoLinkRow& row : rows) {
                write(bridge, row.link, 1.0f);
                const float l = read(bridge, row.left);
                write(bridge, row.right, l);
                // Both histories get the left value, so neither side counts as moved in mirror.
                st.last_l[row.left] = l;
                st.last_r[row.right] = l;
                st.last_link[row.link] = true;
            }
            break;
        case LinkMode::Adjustable:
            // With no set saved yet nothing is written, and the links stay as the previous mode
            // left them.
            if (st.saved_adjustable) {
                const std::vector<std::uint32_t>& saved = *st.saved_adjustable;
                for (const StereoLinkRow& row : rows) {
                    const bool on = std::find(saved.begin(), saved.end(), row.link) != saved.end();
                    write(bridge, row.link, on ? 1.0f : 0.0f);
                    // Recorded as already on, so follow_external_links does not copy left over
                    // right. A restored pair may differ until one side moves.
                    st.last_link[row.link] = on;
                    st.last_l[row.left] = read(bridge, row.left);
                    st.last_r[row.right] = read(bridge, row.right);
                }
            }
            break;
        // Only the links are cleared; both sides keep their values, and mirror refreshes their
        // history in this same sync.
        case LinkMode::Unlinked:
            for (const StereoLinkRow& row : rows) {
                write(bridge, row.link, 0.0f);
                st.last_link[row.link] = false;
            }
            break;
    }
    st.last_mode = mode;
}

// A link switched on by the host or a preset: right follows left once.
void follow_external_links(StereoLinkState& st, std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge) {
    for (const StereoLinkRow& row : rows) {
        const bool k = link_on(bridge, row.link);
        const bool* last = st.last_link.find(row.link);
        // Needs a recorded off followed by an on, so a row not seen before is only recorded. After
        // a toggle from the right box this copy changes nothing, because the left side already
        // holds the right's value.
        if (last != nullptr && !*last && k) {
            const float l = read(bridge, row.left);
            write(bridge, row.right, l);
            st.last_l[row.left] = l;
            st.last_r[row.right] = l;
        }
        st.last_link[row.link] = k;
    }
}

// Callers pass the current value as the fallback, so a row without history shows no movement.
float last_or(const IdMap<float>& m, std::uint32_t id, float fallback) {
    const float* v = m.find(id);
    return v == nullptr ? fallback : *v;
}

// If both sides were 0.4 and the right is now 0.7, the left is written 0.7 and both histories
// become 0.7, so the next call sees no movement and does not echo. If both sides moved, neither is
// written. Unlinked rows are recorded too, so a link made later starts from fresh values.
void mirror(StereoLinkState& st, std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge) {
    for (const StereoLinkRow& row : rows) {
        float l = read(bridge, row.left);
        float r = read(bridge, row.right);
        const float last_l = last_or(st.last_l, row.left, l);
        const float last_r = last_or(st.last_r, row.right, r);
        if (link_on(bridge, row.link)) {
            const bool l_moved = std::fabs(l - last_l) > kLinkMoveThreshold;
            const bool r_moved = std::fabs(r - last_r) > kLinkMoveThreshold;
            if (r_moved && !l_moved) {
                write(bridge, row.left, r);
                l = r;
            } else if (l_moved && !r_moved) {
                write(bridge, row.right, l);
                r = l;
            }
        }
        st.last_l[row.left] = l;
        st.last_r[row.right] = r;
    }
}

}  // namespace

// Any index other than 1 or 2, including one out of range, means Linked.
LinkMode link_mode_from_index(std::uint32_t index) noexcept {
    if (index == 1) return LinkMode::Adjustable;
    if (index == 2) return LinkMode::Unlinked;
    return LinkMode::Linked;
}

// The order matters: a mode change rewrites the links first, then the adjustable set is saved from
// the result, then newly made links are levelled, and only then are movements mirrored.
void sync_stereo_links(std::span<const StereoLinkRow> rows, LinkMode mode, tolvane::gui::TempMemory& memory,
                       plarn::EditorBridge& bridge) {
    // This is a copy, so nothing persists until the put at the end.
    StereoLinkState st = memory.get_cloned<StereoLinkState>(kStereoLinkStateKey).value_or(StereoLinkState{});
    if (!st.initialised) {
        first_frame(st, rows, mode, bridge);
    } else {
        if (mode != st.last_mode) change_mode(st, rows, mode, bridge);
        if (mode == LinkMode::Adjustable) save_adjustable(st, rows, bridge);
        follow_external_links(st, rows, bridge);
        mirror(st, rows, bridge);
    }
    memory.put(kStereoLinkStateKey, std::move(st));
}

// from_right decides whose value survives when a link goes on: the clicked side is copied over the
// other. Switching a link off leaves both values as they are.
void apply_link_toggle(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                       std::uint32_t id, bool on, bool from_right) {
    const StereoLinkRow* row = find_link_row(rows, id);
    if (row == nullptr) return;
    write(bridge, row->link, on ? 1.0f : 0.0f);
    if (on) {
        if (from_right) {
            write(bridge, row->left, read(bridge, row->right));
        } else {
            write(bridge, row->right, read(bridge, row->left));
        }
    }
    std::size_t count = 0;
    for (const StereoLinkRow& r : rows) {
        // The toggled row is counted from the new state, so the count does not depend on the
        // bridge already reporting the write.
        const bool k = (&r == row) ? on : link_on(bridge, r.link);
        if (k) ++count;
    }
    // With four rows, four links on give 0 (Linked), none gives 1 (Unlinked) and one to three give
    // 0.5 (Adjustable). The row count cannot be zero here, since a row was found.
    const float mode = count == rows.size() ? 0.0f : (count == 0 ? 1.0f : 0.5f);
    write(bridge, stereo_link_id, mode);
}

bool link_is_linked(std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge, std::uint32_t id) {
    const StereoLinkRow* row = find_link_row(rows, id);
    return row != nullptr && bridge.get_param(row->link) > 0.5;
}

// Gives nothing if the row is missing, its link is off, or the id is neither side of the row.
std::optional<std::uint32_t> link_partner(std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge,
                                          std::uint32_t id) {
    const StereoLinkRow* row = find_link_row(rows, id);
    if (row == nullptr || !(bridge.get_param(row->link) > 0.5)) return std::nullopt;
    if (id == row->left) return row->right;
    if (id == row->right) return row->left;
    return std::nullopt;
}

double link_mode_value(LinkMode mode) noexcept {
    if (mode == LinkMode::Adjustable) return 0.5;
    if (mode == LinkMode::Unlinked) return 1.0;
    return 0.0;
}

// Saves the adjustable set before writing, because afterwards all links would be on or all off. It
// does not touch last_mode; the next sync sees the mode change and goes through change_mode.
void apply_link_mode_click(std::span<const StereoLinkRow> rows, tolvane::gui::TempMemory& memory,
                           plarn::EditorBridge& bridge, LinkMode button) {
    StereoLinkState st = memory.get_cloned<StereoLinkState>(kStereoLinkStateKey).value_or(StereoLinkState{});
    switch (button) {
        case LinkMode::Linked:
            save_adjustable(st, rows, bridge);
            for (const StereoLinkRow& row : rows) {
                write(bridge, row.link, 1.0f);
                write(bridge, row.right, read(bridge, row.left));
            }
            break;
        case LinkMode::Adjustable:
            if (st.saved_adjustable) {
                const std::vector<std::uint32_t>& saved = *st.saved_adjustable;
                for (const StereoLinkRow& row : rows) {
                    const bool on = std::find(saved.begin(), saved.end(), row.link) != saved.end();
                    write(bridge, row.link, on ? 1.0f : 0.0f);
                }
            }
            break;
        case LinkMode::Unlinked:
            save_adjustable(st, rows, bridge);
            for (const StereoLinkRow& row : rows) write(bridge, row.link, 0.0f);
            break;
    }
    memory.put(kStereoLinkStateKey, std::move(st));
}

// Clicking the button of the current mode applies its links again but sends no mode gesture.
void link_mode_button_clicked(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id,
                              tolvane::gui::TempMemory& memory, plarn::EditorBridge& bridge, LinkMode current,
                              LinkMode button) {
    apply_link_mode_click(rows, memory, bridge, button);
    if (button != current) write(bridge, stereo_link_id, static_cast<float>(link_mode_value(button)));
}

std::string_view link_menu_check_label(bool linked) noexcept { return linked ? "Linked (L <-> R)" : "Unlinked"; }

std::string link_menu_group_text(std::string_view section) { return "Group: " + std::string(section); }

void link_menu_toggle(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                      std::uint32_t id, bool new_state) {
    const StereoLinkRow* row = find_link_row(rows, id);
    if (row == nullptr) return;
    apply_link_toggle(rows, stereo_link_id, bridge, id, new_state, id == row->right);
}

// "Feedback Delay" keeps its mixed case; other names are raised, so "Filter" gives "-- FILTER --".
std::string link_grid_header(std::string_view section) {
    if (section == "Feedback Delay") return "-- Feedback Delay --";
    std::string upper(section);
    // ASCII only, whatever the locale: section names are fixed English texts.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return "-- " + upper + " --";
}

// A header goes before each run of rows with the same section, so rows have to be grouped by
// section or a header appears twice. Sections A, A, B give five entries, with headers carrying row
// indices 0 and 2.
std::vector<LinkGridEntry> link_grid_entries(std::span<const StereoLinkRow> rows) {
    std::vector<LinkGridEntry> out;
    out.reserve(rows.size() + 8);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 0 || rows[i].section != rows[i - 1].section) {
            out.push_back(LinkGridEntry{true, link_grid_header(rows[i].section), i});
        }
        out.push_back(LinkGridEntry{false, std::string(rows[i].label), i});
    }
    return out;
}

// Either box flips the row's one link; which box was clicked only decides whose value is kept when
// it goes on.
void link_grid_click(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                     std::size_t row, bool right_box) {
    if (row >= rows.size()) return;
    const StereoLinkRow& r = rows[row];
    const bool linked = bridge.get_param(r.link) > 0.5;
    apply_link_toggle(rows, stereo_link_id, bridge, right_box ? r.right : r.left, !linked, right_box);
}

}  // namespace parvolent::gui
