#pragma once
// The menu bar as plain data: menus of items with titles, tags, check marks,
// key equivalents and submenus, built and changed by the menu controller and
// drawn by whatever toolkit the window uses. Nothing here knows a window system.
//
// A menu is shared by pointer, so its address is stable for the life of the
// tree: the controller remembers menus by address and items by (menu, index),
// and only rebuilds the contents of the generated submenus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plarn::standalone {

// What choosing an item does. Items whose action goes to the application
// (Quit) carry no target; every other action goes to the menu controller.
enum class MenuAction : std::uint8_t {
    Noop,
    Terminate,
    ToggleInput,
    ToggleOutput,
    ToggleKeyboard,
    SelectInputDevice,
    SelectOutputDevice,
    SelectInputChannels,
    SelectOutputChannels,
    SelectBusLayout,
    SelectMidiInput,
    SelectMidiChannel,
    LoadPreset,
    NextPreset,
    PrevPreset,
    SavePreset,
    SaveAsPreset,
};

struct Menu;

struct MenuItem {
    std::string title;
    MenuAction action = MenuAction::Noop;
    // One character, used with the shortcut modifier (Ctrl here); empty for none.
    std::string key_equivalent;
    bool has_target = false;
    std::int64_t tag = 0;
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::shared_ptr<Menu> submenu;

    static MenuItem separator_item() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    // The controller is told when this menu opens (will_open).
    bool delegate_is_target = false;
    bool auto_enables_items = true;

    explicit Menu(std::string menu_title) : title(std::move(menu_title)) {}

    MenuItem& add(MenuItem item) {
        items.push_back(std::move(item));
        return items.back();
    }
    void remove_all() { items.clear(); }
};

// An item by its menu and place; valid while the menu is not rebuilt.
struct MenuItemRef {
    Menu* menu = nullptr;
    std::size_t index = 0;

    MenuItem* get() const { return menu != nullptr && index < menu->items.size() ? &menu->items[index] : nullptr; }
};

namespace menu {

// [main-thread] A menu with that title.
std::shared_ptr<Menu> make_menu(std::string title);
// [main-thread] An item with that title, action and key equivalent; target set.
MenuItem make_item(std::string title, std::string key_equivalent, MenuAction action);
// [main-thread] A submenu host: action Noop, no key, no target, carrying `submenu`.
MenuItem make_submenu_host(std::string title, std::shared_ptr<Menu> submenu);
// [main-thread] Appends an item with an empty key equivalent and the target,
// checked exactly when tag == marked_tag.
void add_checkable_item(Menu& menu, MenuAction action, std::string title, std::int64_t tag,
                        std::int64_t marked_tag);
// [main-thread] Checks every non-separator item whose tag is `tag`, clears the others.
void check_item_with_tag(Menu& menu, std::int64_t tag);

// [any-thread] How a key equivalent is shown next to its item: "Ctrl+Q", "Ctrl+[".
std::string shortcut_label(std::string_view key_equivalent);

}  // namespace menu
}  // namespace plarn::standalone
