/*
 * Builds the standalone's menu bar once, in the constructor, and afterwards keeps it current and
 * carries out what the user picks. Before a menu marked delegate_is_target is shown, will_open
 * refills it or refreshes its check marks from the live state. A click goes through perform to
 * act, and a Control shortcut reaches the same path through perform_key_equivalent and key_in.
 * What an item means travels in its action, its tag and sometimes its title, so the code that
 * builds an item and the case in act that reads it must agree on the encoding. Results leave as
 * requests sent to other parts of the program or as stores into shared atomic cells.
 */
#include "plarn/standalone/menu_controller.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "plarn/standalone/audio_routes.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {
namespace {

const char* on_off(bool on) noexcept { return on ? "ON" : "OFF"; }

// Clamps instead of wrapping: a plain cast would turn 65537 into 1.
std::uint16_t saturate16(std::uint64_t v) noexcept { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535)); }

MenuItem host_with_target(std::string title, std::shared_ptr<Menu> submenu) {
    MenuItem host = menu::make_submenu_host(std::move(title), std::move(submenu));
    host.has_target = true;
    return host;
}

// Names an item by menu and position, so it must be called right after the add it refers to and
// never on an empty menu, where size() - 1 would wrap. The position stays right only while nothing
// before it is inserted or removed.
MenuItemRef last_item(Menu& menu) { return MenuItemRef{&menu, menu.items.size() - 1}; }

// _exit skips destructors, atexit handlers and the flushing of stdio, so both streams are flushed
// by hand or buffered status lines would be lost.
void quit_now() {
    // Library threads (audio, MIDI) may still run: nothing is torn down.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

}  // namespace

// Keeps the order of `layouts`, so a position in the result is also the index of the layout it
// describes.
std::vector<BusLayoutTotals> bus_layout_channel_totals(const std::vector<BusLayout>& layouts) {
    std::vector<BusLayoutTotals> totals;
    totals.reserve(layouts.size());
    for (const BusLayout& layout : layouts) {
        totals.push_back({saturate16(layout.input_channels()), saturate16(layout.output_channels())});
    }
    return totals;
}

namespace menu {

// Replaces the whole menu with one item per name. The title is the device name itself, and act
// sends it back as the device to open, so it must not be decorated. The mark is found by comparing
// names: two devices with the same name are both marked, and none is when `current` is empty.
void rebuild_device_menu(Menu& menu, const std::vector<std::string>& names,
                         const std::optional<std::string>& current, MenuAction action) {
    menu.remove_all();
    if (names.empty()) {
        MenuItem none;
        none.title = "(no devices)";
        none.action = MenuAction::Noop;
        none.enabled = false;
        menu.add(std::move(none));
        return;
    }
    for (const std::string& name : names) {
        MenuItem item = make_item(name, "", action);
        item.checked = current && *current == name;
        menu.add(std::move(item));
    }
}

// Each entry's tag is the route code that act later stores: 0 for direct, odd codes for pairs,
// even ones for single channels. Four channels give pairs 1 and 5 and monos 2, 4, 6 and 8, so no
// two entries share a tag. With an odd count the last channel appears only as mono: three channels
// give one pair and three monos.
void rebuild_channel_menu(Menu& menu, std::uint16_t channels, std::uint64_t current, MenuAction action) {
    menu.remove_all();
    // A code too large for a signed tag becomes -1, which matches no entry because the tags here
    // start at 0.
    const auto marked = current > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::int64_t{-1}
                            : static_cast<std::int64_t>(current);
    add_checkable_item(menu, action, "All channels (direct)", 0, marked);
    menu.add(MenuItem::separator_item());
    for (std::int64_t k = 0; 2 * k + 2 <= channels; ++k) {
        add_checkable_item(menu, action,
                           "Channels " + std::to_string(2 * k + 1) + " & " + std::to_string(2 * k + 2), 4 * k + 1,
                           marked);
    }
    menu.add(MenuItem::separator_item());
    for (std::int64_t l = 1; l <= channels; ++l) {
        add_checkable_item(menu, action, "Channel " + std::to_string(l) + " (mono)", 2 * l, marked);
    }
}

// Only appends, unlike the device and channel versions, so a menu that already has entries must be
// emptied by the caller first. The label becomes the title, and LoadPreset looks the preset up by
// that title.
void rebuild_preset_menu(Menu& menu, const std::vector<PresetEntry>& entries) {
    if (entries.empty()) {
        MenuItem none;
        none.title = "(no presets)";
        none.action = MenuAction::Noop;
        none.enabled = false;
        menu.add(std::move(none));
        return;
    }
    for (const PresetEntry& entry : entries) menu.add(make_item(entry.label, "", MenuAction::LoadPreset));
}

std::string route_debug(const ChannelRoute& route) {
    switch (route.kind) {
        case ChannelRoute::Kind::Direct: return "Direct";
        case ChannelRoute::Kind::Stereo: return "Stereo { base: " + std::to_string(route.channel) + " }";
        case ChannelRoute::Kind::Mono: return "Mono { base: " + std::to_string(route.channel) + " }";
    }
    // Reached only when `kind` holds a value that none of the cases names.
    return "Direct";
}

}  // namespace menu

// The input, output, MIDI, preset and keyboard parts of `args` are moved into state_, so the body
// reads those from state_ and takes only the name, channel count, layouts and input flag from
// `args`.
MenuController::MenuController(MenuInstallArgs args, MenuHooks hooks)
    : hooks_(std::move(hooks)),
      state_{std::move(args.input),
             std::move(args.output),
             std::move(args.midi),
             {},
             std::move(args.presets),
             std::move(args.keyboard_enabled),
             DeviceCache::create(),
             std::nullopt,
             {},
             {},
             nullptr,
             nullptr,
             nullptr,
             nullptr,
             nullptr,
             {}} {
    // Empty hooks get the real behaviour here, because later code calls both without a check.
    if (!hooks_.quit) hooks_.quit = &quit_now;
    if (!hooks_.midi_devices) hooks_.midi_devices = [] { return midi::list_midi_devices(); };

    // Application menu.
    auto app_menu = menu::make_menu(args.app_name);
    MenuItem quit;
    quit.title = "Quit " + args.app_name;
    quit.action = MenuAction::Terminate;
    quit.key_equivalent = "q";
    app_menu->add(std::move(quit));

    // Settings.
    auto settings = menu::make_menu("Settings");
    state_.settings_menu = settings;
    // Without an audio input the mic item and the input device menu stay unset, which is why
    // will_open tests both before using them.
    if (args.has_audio_input) {
        settings->add(menu::make_item("Mic Input", "i", MenuAction::ToggleInput));
        state_.mic_item = last_item(*settings);
    }
    settings->add(menu::make_item("Audio Output", "o", MenuAction::ToggleOutput));
    state_.output_item = last_item(*settings);
    settings->add(menu::make_item("Computer Keyboard", "k", MenuAction::ToggleKeyboard));
    state_.keyboard_item = last_item(*settings);
    settings->add(MenuItem::separator_item());
    if (args.has_audio_input) {
        // Left empty for now: will_open fills the device menus each time they are about to be
        // shown.
        state_.input_device_menu = menu::make_menu("Input Device");
        settings->add(host_with_target("Input Device", state_.input_device_menu));
    }
    state_.output_device_menu = menu::make_menu("Output Device");
    settings->add(host_with_target("Output Device", state_.output_device_menu));
    // With fewer than two channels there is no routing to choose, so neither channel menu is made.
    if (args.channels >= 2) {
        settings->add(MenuItem::separator_item());
        if (args.has_audio_input) {
            auto in_channels = menu::make_menu("Input Channels");
            menu::rebuild_channel_menu(*in_channels, args.channels,
                                       state_.input.route ? state_.input.route->load() : 0,
                                       MenuAction::SelectInputChannels);
            settings->add(host_with_target("Input Channels", in_channels));
        }
        auto out_channels = menu::make_menu("Output Channels");
        menu::rebuild_channel_menu(*out_channels, args.channels,
                                   state_.output.route ? state_.output.route->load() : 0,
                                   MenuAction::SelectOutputChannels);
        settings->add(host_with_target("Output Channels", out_channels));
    }
    // A single layout leaves nothing to pick. Otherwise each item's tag is the layout's index,
    // which act sends on in its switch request.
    if (args.bus_layouts.size() >= 2) {
        settings->add(MenuItem::separator_item());
        auto layouts = menu::make_menu("Bus Layout");
        const std::size_t current = state_.output.bus_layout ? state_.output.bus_layout->load() : 0;
        const auto marked = current > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                                ? std::int64_t{-1}
                                : static_cast<std::int64_t>(current);
        for (std::size_t i = 0; i < args.bus_layouts.size(); ++i) {
            menu::add_checkable_item(*layouts, MenuAction::SelectBusLayout,
                                     std::to_string(args.bus_layouts[i].inputs) + " in / " +
                                         std::to_string(args.bus_layouts[i].outputs) + " out",
                                     static_cast<std::int64_t>(i), marked);
        }
        settings->add(host_with_target("Bus Layout", layouts));
    }
    settings->add(MenuItem::separator_item());
    // There is at least one port menu even when the port count is 0, and at most
    // kMaxMidiPortMenus; ports beyond that are only mentioned in the status line.
    const std::size_t ports = std::min(std::max<std::size_t>(1, state_.midi.port_count), kMaxMidiPortMenus);
    if (state_.midi.port_count > kMaxMidiPortMenus) {
        print_status("MIDI menu shows the first " + std::to_string(kMaxMidiPortMenus) + " of " +
                     std::to_string(state_.midi.port_count) + " input ports; route the rest with --midi-input\n");
    }
    for (std::size_t i = 0; i < ports; ++i) {
        const std::string title = ports == 1 ? "MIDI Input" : "MIDI Input - Port " + std::to_string(i + 1);
        auto port_menu = menu::make_menu(title);
        port_menu->delegate_is_target = true;
        // The position in this vector is the port number, counted from 0, while the titles count
        // from 1.
        state_.midi_port_menus.push_back(port_menu);
        settings->add(host_with_target(title, port_menu));
    }
    auto channel_menu = menu::make_menu("MIDI Channel");
    // 255 stands for Omni. A missing filter cell, or any stored value from 16 up, also marks the
    // Omni entry.
    const std::uint8_t filter = state_.midi.channel_filter ? state_.midi.channel_filter->load() : 255;
    menu::add_checkable_item(*channel_menu, MenuAction::SelectMidiChannel, "Omni (all channels)", 255,
                             filter < 16 ? filter : 255);
    channel_menu->add(MenuItem::separator_item());
    // Tags are the zero-based channels 0 to 15, shown to the user as 1 to 16.
    for (int c = 0; c < 16; ++c) {
        menu::add_checkable_item(*channel_menu, MenuAction::SelectMidiChannel, "Channel " + std::to_string(c + 1), c,
                                 filter < 16 ? filter : 255);
    }
    settings->add(host_with_target("MIDI Channel", channel_menu));

    // Marks the settings menu for will_open, which returns at once for menus without the mark; its
    // three toggles would otherwise keep stale check marks.
    settings->delegate_is_target = true;
    if (state_.input_device_menu) state_.input_device_menu->delegate_is_target = true;
    state_.output_device_menu->delegate_is_target = true;

    // Presets.
    auto presets = menu::make_menu("Presets");
    presets->delegate_is_target = true;
    presets->auto_enables_items = false;
    state_.presets_menu = presets;
    state_.load_menu = menu::make_menu("Load");
    menu::rebuild_preset_menu(*state_.load_menu, state_.presets.entries());
    presets->add(host_with_target("Load", state_.load_menu));
    presets->add(MenuItem::separator_item());
    presets->add(menu::make_item("Previous Preset", "[", MenuAction::PrevPreset));
    presets->add(menu::make_item("Next Preset", "]", MenuAction::NextPreset));
    presets->add(MenuItem::separator_item());
    presets->add(menu::make_item("Save Preset", "", MenuAction::SavePreset));
    // Kept because will_open rewrites this item's title and enabled state.
    state_.save_item = last_item(*presets);
    presets->add(menu::make_item("Save Preset As...", "", MenuAction::SaveAsPreset));

    // Shortcut searches start from this root and go through its menus in the order added, so if
    // two items shared a key the earlier one would win.
    main_ = menu::make_menu("");
    main_->add(menu::make_submenu_host(args.app_name, app_menu));
    main_->add(menu::make_submenu_host("Settings", settings));
    main_->add(menu::make_submenu_host("Presets", presets));
}

// Tells menus apart by address. A marked menu that matches none of the tests falls through to the
// end, which refreshes the toggles of the settings menu.
void MenuController::will_open(Menu& menu) {
    if (!menu.delegate_is_target) return;
    if (state_.input_device_menu && &menu == state_.input_device_menu.get()) {
        // The list is filled from the cache before a refresh is requested, so this opening shows
        // what the cache held at that moment instead of waiting for a new scan.
        menu::rebuild_device_menu(menu, state_.devices.inputs(), state_.input.current_name(),
                                  MenuAction::SelectInputDevice);
        state_.devices.refresh_async();
        return;
    }
    if (&menu == state_.output_device_menu.get()) {
        menu::rebuild_device_menu(menu, state_.devices.outputs(), state_.output.current_name(),
                                  MenuAction::SelectOutputDevice);
        state_.devices.refresh_async();
        return;
    }
    for (std::size_t i = 0; i < state_.midi_port_menus.size(); ++i) {
        if (&menu == state_.midi_port_menus[i].get()) {
            rebuild_midi_port_menu(menu, static_cast<std::uint8_t>(i));
            return;
        }
    }
    if (&menu == state_.presets_menu.get()) {
        // Needed because rebuild_preset_menu appends: without it the entries would double at every
        // opening.
        state_.load_menu->remove_all();
        menu::rebuild_preset_menu(*state_.load_menu, state_.presets.entries());
        if (MenuItem* save = state_.save_item.get()) {
            save->title = state_.presets.save_menu_title();
            // Plain saving needs a current preset to save to; without one the item is disabled.
            save->enabled = state_.presets.current_name().has_value();
        }
        return;
    }
    // The flags are read again because a toggle from the menu may be only a request, and the mark
    // set at the click shows what was asked for, not what happened.
    if (state_.mic_item) {
        if (MenuItem* mic = state_.mic_item->get()) mic->checked = state_.input.enabled && state_.input.enabled->load();
    }
    if (MenuItem* out = state_.output_item.get()) out->checked = state_.output.enabled && state_.output.enabled->load();
    if (MenuItem* keys = state_.keyboard_item.get()) keys->checked = state_.keyboard_enabled->load();
}

// Asks for the device names at every opening, with no cache in between. None is offered even when
// the list is empty, so a port can still be disconnected after its device has gone.
void MenuController::rebuild_midi_port_menu(Menu& menu, std::uint8_t port) {
    const std::vector<std::string> names = hooks_.midi_devices();
    const std::optional<std::string> current = state_.midi.current_name_on(port);
    menu.remove_all();
    MenuItem none = menu::make_item("None", "", MenuAction::SelectMidiInput);
    // The sign separates None from a device on the same port, and the extra 1 keeps port 0 from
    // becoming a plain 0: port 0 gives -1 and port 2 gives -3. Device items carry the port itself.
    none.tag = -(static_cast<std::int64_t>(port) + 1);
    none.checked = !current.has_value();
    menu.add(std::move(none));
    if (names.empty()) return;
    menu.add(MenuItem::separator_item());
    for (const std::string& name : names) {
        MenuItem item = menu::make_item(name, "", MenuAction::SelectMidiInput);
        item.tag = port;
        item.checked = current && *current == name;
        menu.add(std::move(item));
    }
}

// Runs the item at `index`, quietly ignoring a position past the end, a separator or a disabled
// item. An exception from the action ends the process here.
void MenuController::perform(Menu& menu, std::size_t index) noexcept {
    if (index >= menu.items.size()) return;
    MenuItem& item = menu.items[index];
    if (item.separator || !item.enabled) return;
    try {
        act(menu, item);
    } catch (const std::exception& e) {
        // Nothing may unwind into the window's loop.
        std::fprintf(stderr, "%s\n", e.what());
        // abort need not flush open streams, so the message is pushed out first.
        std::fflush(stderr);
        std::abort();
    } catch (...) {
        std::abort();
    }
}

// Changes of device, bus layout, MIDI port and mic state are sent as requests. The output and
// keyboard switches, the channel routes and the MIDI filter are stored directly in cells shared
// with the rest of the program.
void MenuController::act(Menu& menu, MenuItem& item) {
    const std::int64_t tag = item.tag;
    switch (item.action) {
        case MenuAction::Noop:
            return;
        case MenuAction::Terminate:
            hooks_.quit();
            return;
        case MenuAction::ToggleInput: {
            // Only the wished-for state is sent and `enabled` is left untouched; the mark shows
            // the wish until the settings menu is next opened. A missing flag counts as off, so
            // the request is then to turn on.
            const bool wanted = !(state_.input.enabled && state_.input.enabled->load());
            (void)state_.input.requests.send(InputRequest::set_enabled(wanted));
            print_status(std::string("mic: ") + on_off(wanted) + " (request, via menu)\n");
            item.checked = wanted;
            return;
        }
        case MenuAction::ToggleOutput: {
            // Unlike the mic, the flag itself is changed here, so the mark matches it at once.
            const bool now = !state_.output.enabled->load();
            state_.output.enabled->store(now);
            print_status(std::string("output: ") + on_off(now) + " (request, via menu)\n");
            item.checked = now;
            return;
        }
        case MenuAction::ToggleKeyboard: {
            const bool now = !state_.keyboard_enabled->load();
            state_.keyboard_enabled->store(now);
            print_status(std::string("computer keyboard: ") + on_off(now) + " (request, via menu)\n");
            item.checked = now;
            return;
        }
        case MenuAction::SelectInputDevice:
            print_status("input device: " + item.title + "\n");
            (void)state_.input.requests.send(InputRequest::switch_device(item.title));
            return;
        case MenuAction::SelectOutputDevice:
            print_status("output device: " + item.title + "\n");
            (void)state_.output.requests.send(OutputRequest::switch_device(item.title));
            return;
        case MenuAction::SelectInputChannels:
        case MenuAction::SelectOutputChannels: {
            const bool input = item.action == MenuAction::SelectInputChannels;
            // Tag 0 and any negative tag mean direct; every other tag is already the route code
            // and is stored as it is.
            const std::uint64_t code = tag < 1 ? 0 : static_cast<std::uint64_t>(tag);
            print_status(std::string(input ? "input channels: " : "output channels: ") +
                         menu::route_debug(ChannelRoute::decode(code)) + "\n");
            auto& cell = input ? state_.input.route : state_.output.route;
            if (cell) cell->store(code);
            // The channel menus are filled only in the constructor, not on opening, so the mark
            // has to be updated here.
            menu::check_item_with_tag(menu, tag);
            return;
        }
        case MenuAction::SelectBusLayout: {
            const auto index = static_cast<std::size_t>(tag < 0 ? 0 : tag);
            print_status("bus layout: index " + std::to_string(index) + "\n");
            (void)state_.output.requests.send(OutputRequest::switch_bus_layout(index));
            menu::check_item_with_tag(menu, tag);
            return;
        }
        case MenuAction::SelectMidiInput: {
            MidiPortRequest request;
            if (tag < 0) {
                // Undoes the None encoding: -3 gives port 2, and -256 gives 255, the highest that
                // fits. Anything lower falls back to port 0. `device` is left unset, which is what
                // makes this a request for none.
                request.port = static_cast<std::uint8_t>(tag >= -256 ? -(tag + 1) : 0);
                print_status("midi input (port " + std::to_string(request.port) + "): none\n");
            } else {
                request.port = static_cast<std::uint8_t>(tag < 256 ? tag : 0);
                request.device = item.title;
                print_status("midi input (port " + std::to_string(request.port) + "): " + item.title + "\n");
            }
            (void)state_.midi.request_sender.send(std::move(request));
            return;
        }
        case MenuAction::SelectMidiChannel: {
            // The unsigned cast turns a negative tag into a huge number, so one comparison sends
            // negatives, 255 and everything else above 15 to Omni. The log shows the zero-based
            // number: the entry titled Channel 10 prints as Channel(9).
            const auto c = static_cast<std::uint64_t>(tag);
            const bool omni = c > 15;
            print_status(omni ? std::string("midi channel: Omni\n")
                              : "midi channel: Channel(" + std::to_string(c) + ")\n");
            if (state_.midi.channel_filter) state_.midi.channel_filter->store(omni ? 255 : static_cast<std::uint8_t>(c));
            menu::check_item_with_tag(menu, tag);
            return;
        }
        case MenuAction::LoadPreset:
            state_.presets.load_by_label(item.title);
            return;
        case MenuAction::NextPreset:
            state_.presets.step(1);
            return;
        case MenuAction::PrevPreset:
            state_.presets.step(-1);
            return;
        case MenuAction::SavePreset:
            state_.presets.save();
            return;
        case MenuAction::SaveAsPreset:
            state_.presets.save_as();
            return;
    }
}

// Searches depth first and stops at the first match. A disabled item with the right key is passed
// over and the search goes on. Items without a shortcut have an empty key, so the size test rules
// them out. An item that hosts a submenu is searched through but never matched itself.
bool MenuController::key_in(Menu& menu, char key) {
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem& item = menu.items[i];
        if (item.separator) continue;
        if (item.submenu) {
            if (key_in(*item.submenu, key)) return true;
            continue;
        }
        if (item.enabled && item.key_equivalent.size() == 1 && item.key_equivalent[0] == key) {
            perform(menu, i);
            return true;
        }
    }
    return false;
}

bool MenuController::perform_key_equivalent(const KeyEvent& event) {
    const KeyModifiers& m = event.modifiers;
    if (event.state != KeyState::Down || event.repeat || !m.control || m.alt || m.super || m.shift) return false;
    // Beyond ASCII the cast to char would drop the high bits: U+0171 would become 0x71 and act as
    // q, quitting the program.
    if (event.character == 0 || event.character > 0x7f) return false;
    return key_in(*main_, static_cast<char>(event.character));
}

}  // namespace plarn::standalone
