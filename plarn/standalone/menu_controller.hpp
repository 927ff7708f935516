#pragma once
// The standalone's menu bar, without any drawing: the application menu with
// Quit, the Settings menu (microphone, output and computer-keyboard switches;
// device, channel-route, bus-layout and MIDI submenus) and the Presets menu, the
// state the actions reach, and the refresh that runs when a menu opens.
//
// The controller lives for the whole windowed run and owns the MenuState. A
// toolkit draws main_menu(), calls will_open() when a menu goes from closed to
// open and perform() for a chosen item after its pass; the window offers each
// key press to perform_key_equivalent() before its own keys see it.
//
// Shortcuts use Control here ("Ctrl+Q" ...), matched by the character the
// layout gives the key.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plarn/core/bus_layout.hpp"
#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/audio_input.hpp"
#include "plarn/standalone/audio_start.hpp"
#include "plarn/standalone/key_event.hpp"
#include "plarn/standalone/menu_model.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/preset_controller.hpp"

namespace plarn::standalone {

// One bus layout's (total inputs, total outputs), each saturated at 65535.
struct BusLayoutTotals {
    std::uint16_t inputs = 0;
    std::uint16_t outputs = 0;
    friend bool operator==(const BusLayoutTotals&, const BusLayoutTotals&) = default;
};

// [any-thread]
std::vector<BusLayoutTotals> bus_layout_channel_totals(const std::vector<BusLayout>& layouts);

struct MenuInstallArgs {
    std::string app_name;
    bool has_audio_input = true;
    // The output stream's channel count at audio start; both route submenus use it.
    std::uint16_t channels = 2;
    InputController input;
    OutputController output;
    MidiController midi;
    PresetController presets;
    std::shared_ptr<std::atomic<bool>> keyboard_enabled;
    std::vector<BusLayoutTotals> bus_layouts;
};

// What the controller asks of the world besides its controllers; tests replace them.
struct MenuHooks {
    // Quit: ends the process at once with status 0, audio still running.
    std::function<void()> quit;
    // The MIDI sources, read when a MIDI port submenu opens.
    std::function<std::vector<std::string>()> midi_devices;
};

// Everything the actions reach. Shared cells are read and written without locks.
struct MenuState {
    InputController input;
    OutputController output;
    MidiController midi;
    std::vector<std::shared_ptr<Menu>> midi_port_menus;
    PresetController presets;
    std::shared_ptr<std::atomic<bool>> keyboard_enabled;
    DeviceCache devices;
    std::optional<MenuItemRef> mic_item;
    MenuItemRef output_item;
    MenuItemRef keyboard_item;
    std::shared_ptr<Menu> input_device_menu;  // none without audio input
    std::shared_ptr<Menu> output_device_menu;
    std::shared_ptr<Menu> settings_menu;
    std::shared_ptr<Menu> presets_menu;
    std::shared_ptr<Menu> load_menu;
    MenuItemRef save_item;
};

class MenuController {
public:
    static constexpr std::size_t kMaxMidiPortMenus = 16;

    // [main-thread] Builds the whole menu tree.
    explicit MenuController(MenuInstallArgs args, MenuHooks hooks = {});
    MenuController(const MenuController&) = delete;
    MenuController& operator=(const MenuController&) = delete;

    // [main-thread] The menu bar: the application, Settings and Presets items.
    const std::shared_ptr<Menu>& main_menu() const noexcept { return main_; }
    MenuState& state() noexcept { return state_; }

    // [main-thread] A menu is about to open: refreshes what it shows.
    void will_open(Menu& menu);
    // [main-thread] The item at `index` of `menu` was chosen. Disabled items and
    // separators do nothing. A failure inside an action ends the program.
    void perform(Menu& menu, std::size_t index) noexcept;
    // [main-thread] Ctrl plus an item's key equivalent (no Alt, Super or Shift)
    // performs that item; true when one did, so the key goes no further.
    bool perform_key_equivalent(const KeyEvent& event);

private:
    void act(Menu& menu, MenuItem& item);
    void rebuild_midi_port_menu(Menu& menu, std::uint8_t port);
    bool key_in(Menu& menu, char key);

    MenuHooks hooks_;
    MenuState state_;
    std::shared_ptr<Menu> main_;
};

namespace menu {

// [main-thread] Device submenus: one item per name, the current one checked;
// a single disabled "(no devices)" item without names.
void rebuild_device_menu(Menu& menu, const std::vector<std::string>& names,
                         const std::optional<std::string>& current, MenuAction action);
// [main-thread] Route submenus: direct, the stereo pairs, the mono channels;
// tags are the route codes, the one equal to `current` checked.
void rebuild_channel_menu(Menu& menu, std::uint16_t channels, std::uint64_t current, MenuAction action);
// [main-thread] The Load submenu: one item per entry label, or "(no presets)".
void rebuild_preset_menu(Menu& menu, const std::vector<PresetEntry>& entries);

// [any-thread] "Direct", "Stereo { base: 2 }", "Mono { base: 2 }".
std::string route_debug(const ChannelRoute& route);

}  // namespace menu
}  // namespace plarn::standalone
