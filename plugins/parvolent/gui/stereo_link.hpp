#pragma once
// The editor keeps linked left/right pairs equal. The engine never reads the 41 link
// switches or "Stereo Link": everything happens here, once per frame, through the
// bridge, so every change reaches the host as an ordinary gesture (begin_edit,
// set_param, end_edit). Values are compared and stored as 32-bit floats and written
// widened back, so a value the host stores as a float reads back as what was sent.
//
// The synchroniser's memory is a StereoLinkState under one fixed key of the GUI
// context's temporary memory, cloned out at the start of a frame and stored back at
// its end; a new context (a newly opened editor) starts with a frame that only looks.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/gui/link_table.hpp"
#include "tolvane/gui/temp_memory.hpp"

namespace parvolent::gui {

// The argument of sync_stereo_links; the editor body derives it from the Stereo Link
// index each frame (link_mode_from_index).
enum class LinkMode : std::uint8_t { Linked = 0, Adjustable = 1, Unlinked = 2 };

// [any-thread] Index 1 Adjustable, 2 Unlinked, anything else Linked.
LinkMode link_mode_from_index(std::uint32_t index) noexcept;

// A map from parameter id to V kept as one sorted array: the state is cloned out and
// stored back every frame, and this costs one allocation per map instead of one per
// entry.
template <class V>
class IdMap {
public:
    // [any-thread] The value of `id`, or null.
    const V* find(std::uint32_t id) const noexcept {
        const auto it = lower(id);
        return (it != items_.end() && it->first == id) ? &it->second : nullptr;
    }
    // [any-thread] Throws std::out_of_range for an id without an entry.
    const V& at(std::uint32_t id) const {
        if (const V* v = find(id)) return *v;
        throw std::out_of_range("IdMap::at");
    }
    // [any-thread] The entry of `id`, default-constructed first when absent.
    V& operator[](std::uint32_t id) {
        auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                   [](const std::pair<std::uint32_t, V>& e, std::uint32_t k) { return e.first < k; });
        if (it == items_.end() || it->first != id) it = items_.insert(it, {id, V{}});
        return it->second;
    }
    // [any-thread]
    void erase(std::uint32_t id) {
        const auto it = lower(id);
        if (it != items_.end() && it->first == id) items_.erase(it);
    }
    // [any-thread]
    std::size_t size() const noexcept { return items_.size(); }

private:
    typename std::vector<std::pair<std::uint32_t, V>>::const_iterator lower(std::uint32_t id) const noexcept {
        return std::lower_bound(items_.begin(), items_.end(), id,
                                [](const std::pair<std::uint32_t, V>& e, std::uint32_t k) { return e.first < k; });
    }
    std::vector<std::pair<std::uint32_t, V>> items_;
};

struct StereoLinkState {
    bool initialised = false;
    LinkMode last_mode = LinkMode::Linked;
    // The user's own choice of links, kept while some but not all links are on.
    std::optional<std::vector<std::uint32_t>> saved_adjustable;
    IdMap<float> last_l;
    IdMap<float> last_r;
    IdMap<bool> last_link;
};

// The key of the state in the context's memory.
inline constexpr tolvane::gui::MemoryKey kStereoLinkStateKey = tolvane::gui::memory_key("parvolent:stereo_link_state");

// A change above this since the previous frame is a move.
inline constexpr float kLinkMoveThreshold = 1e-6f;

// [main-thread] Once per frame before any panel is drawn. First frame: records every
// value and link and writes nothing. Later frames: applies a mode change (Linked sets
// every link and copies L to R; Adjustable restores the saved set, if any; Unlinked
// clears every link), keeps the saved set current while Adjustable, copies L to R for
// a link switched on elsewhere, then mirrors a member that moved alone onto its
// partner. Rows are handled in table order.
void sync_stereo_links(std::span<const StereoLinkRow> rows, LinkMode mode, tolvane::gui::TempMemory& memory,
                       plarn::EditorBridge& bridge);

// [main-thread] Switches the row of `id` (left, right or link id) on or off; on copies
// the clicked side to the other (from_right: R to L, else L to R); then Stereo Link
// becomes Linked when every row is on, Unlinked when none is, Adjustable otherwise.
// An id in no row does nothing.
void apply_link_toggle(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                       std::uint32_t id, bool on, bool from_right);

// [main-thread] The link host's answers: the id's row link is on (false without a row).
bool link_is_linked(std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge, std::uint32_t id);
// [main-thread] The partner of a left or right id while its link is on; none for a
// link id, an id in no row, or a link that is off.
std::optional<std::uint32_t> link_partner(std::span<const StereoLinkRow> rows, plarn::EditorBridge& bridge,
                                          std::uint32_t id);

// ---- The strip's mode buttons ("Linked", "Adjustable", "Unlinked").

// [any-thread] The Stereo Link value of a mode: 0.0, 0.5, 1.0.
double link_mode_value(LinkMode mode) noexcept;

// [main-thread] A primary click on a mode button, applied at once: "Linked" saves the
// links that are on (when some but not all are) into the StereoLinkState the
// synchroniser stored this frame, switches every link on and copies each left value
// to its right partner; "Adjustable" restores the saved set (nothing without one);
// "Unlinked" saves as "Linked" does and switches every link off. The state is read,
// changed and stored back under its key.
void apply_link_mode_click(std::span<const StereoLinkRow> rows, tolvane::gui::TempMemory& memory,
                           plarn::EditorBridge& bridge, LinkMode button);

// [main-thread] The linking section's whole click: the button's link gestures, then
// the Stereo Link gesture only when the button's mode differs from `current` (the
// selected button sends its link gestures again, but no Stereo Link gesture).
void link_mode_button_clicked(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id,
                              tolvane::gui::TempMemory& memory, plarn::EditorBridge& bridge, LinkMode current,
                              LinkMode button);

// ---- Link menu texts and actions.

// The menu's popup id is the control's id combined with this text.
inline constexpr std::string_view kLinkMenuPopupText = "link_context_menu";
inline constexpr float kLinkMenuMinWidth = 150.0f;
inline constexpr float kLinkMenuGroupTextSize = 10.0f;  // italic (sheared) "Group: ..." line

// [any-thread] The check box text: "Linked (L <-> R)" or "Unlinked".
std::string_view link_menu_check_label(bool linked) noexcept;
// [any-thread] "Group: {section}".
std::string link_menu_group_text(std::string_view section);
// [main-thread] The menu's check box changed on the control `id`: the toggle, copying
// from R when `id` is the row's right member.
void link_menu_toggle(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                      std::uint32_t id, bool new_state);

// ---- The grid of all links: two columns, cell spacing 6 across and 3 down.

inline constexpr float kLinkGridSpacingX = 6.0f;
inline constexpr float kLinkGridSpacingY = 3.0f;
// Headers: "Roboto Bold" when the context has that family, else the proportional one.
inline constexpr std::string_view kLinkGridHeaderFamily = "Roboto Bold";
inline constexpr float kLinkGridHeaderSize = 10.5f;
inline constexpr std::uint8_t kLinkGridHeaderRgb[3] = {130, 180, 230};
inline constexpr float kLinkGridLabelSize = 11.0f;
inline constexpr float kLinkGridBoxGap = 2.0f;  // around the separator between "L" and "R"

// [any-thread] "-- {SECTION} --" in upper case, but "-- Feedback Delay --" as written.
std::string link_grid_header(std::string_view section);

struct LinkGridEntry {
    bool header = false;
    std::string text;       // the header text, or the row's label
    std::size_t row = 0;    // the row's index (link rows)
};

// [any-thread] One entry per grid row: a header before the first row and at each
// section change, then the link row.
std::vector<LinkGridEntry> link_grid_entries(std::span<const StereoLinkRow> rows);

// [main-thread] A click on the grid's "L" (right_box false) or "R" box of a row:
// switches the whole row to the inverse of its state, copying from the clicked side.
void link_grid_click(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::EditorBridge& bridge,
                     std::size_t row, bool right_box);

}  // namespace parvolent::gui
