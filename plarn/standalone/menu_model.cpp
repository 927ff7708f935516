/*
 * Builds menus and their items as plain values, keeps check marks in step with item tags and turns
 * key equivalents into display text, without calling a toolkit.
 */
#include "plarn/standalone/menu_model.hpp"

#include <cctype>

namespace plarn::standalone::menu {

std::shared_ptr<Menu> make_menu(std::string title) { return std::make_shared<Menu>(std::move(title)); }

MenuItem make_item(std::string title, std::string key_equivalent, MenuAction action) {
    MenuItem item;
    item.title = std::move(title);
    item.key_equivalent = std::move(key_equivalent);
    item.action = action;
    item.has_target = true;
    return item;
}

MenuItem make_submenu_host(std::string title, std::shared_ptr<Menu> submenu) {
    MenuItem item;
    item.title = std::move(title);
    item.action = MenuAction::Noop;
    item.submenu = std::move(submenu);
    return item;
}

void add_checkable_item(Menu& menu, MenuAction action, std::string title, std::int64_t tag,
                        std::int64_t marked_tag) {
    MenuItem item = make_item(std::move(title), "", action);
    item.tag = tag;
    item.checked = tag == marked_tag;
    menu.add(std::move(item));
}

void check_item_with_tag(Menu& menu, std::int64_t tag) {
    for (MenuItem& item : menu.items) {
        // Separators keep the default tag 0, so without this test a call with tag 0 would check
        // them too.
        if (!item.separator) item.checked = item.tag == tag;
    }
}

std::string shortcut_label(std::string_view key_equivalent) {
    std::string label = "Ctrl+";
    // toupper is undefined for negative values, which a plain char can hold, hence the cast first.
    // "s" gives "Ctrl+S"; a sign without an upper case stays as it is.
    for (const char c : key_equivalent) label += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return label;
}

}  // namespace plarn::standalone::menu
