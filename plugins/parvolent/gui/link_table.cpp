/*
 * Linear scan that returns a pointer into the caller's rows, valid only as long as they are.
 */
#include "plugins/parvolent/gui/link_table.hpp"

namespace parvolent::gui {

const StereoLinkRow* find_link_row(std::span<const StereoLinkRow> rows, std::uint32_t id) noexcept {
    for (const StereoLinkRow& row : rows) {
        if (row.left == id || row.right == id || row.link == id) return &row;
    }
    return nullptr;
}

}  // namespace parvolent::gui
