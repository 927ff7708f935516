/*
 * Builds a MenuController over fake audio devices, shared cells and request channels, then drives
 * it as a user would: opening menus, choosing items and pressing key equivalents. A choice either
 * writes a shared cell at once, as routes, the MIDI channel and the output and keyboard switches
 * do, or sends a request that the test reads from a receiver, as the mic, device, bus layout and
 * MIDI port choices do. Menus are compared as text lines. A test sets args_ and the cells first,
 * then calls install(), and only then may use settings() or presets_menu(), which need the
 * controller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plarn/standalone/menu_controller.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "support/fake_audio_layer.hpp"

namespace plarn::standalone::testing {
namespace {

// One line per item: "-" for a separator, else the title, then " #tag" when the
// tag is not 0, " [x]" when checked, " (off)" when disabled and " Ctrl+K" for a key.
std::vector<std::string> describe(const Menu& menu) {
    // Lines keep the position of their items, so tests can index the result with the item's index,
    // separators included.
    std::vector<std::string> lines;
    for (const MenuItem& item : menu.items) {
        if (item.separator) {
            lines.emplace_back("-");
            continue;
        }
        std::string line = item.title;
        // A tag of 0 is left out, so the first bus layout and "Channel 1" show no number although
        // their tag counts as a choice like the others.
        if (item.tag != 0) line += " #" + std::to_string(item.tag);
        if (item.checked) line += " [x]";
        if (!item.enabled) line += " (off)";
        if (!item.key_equivalent.empty()) line += " " + menu::shortcut_label(item.key_equivalent);
        lines.push_back(line);
    }
    return lines;
}

// For tests that check only which items exist and in what order; tags, marks, key labels and
// disabled states are left out.
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> out;
    for (const MenuItem& item : menu.items) out.push_back(item.separator ? "-" : item.title);
    return out;
}

// Finds the first item with this title and skips separators. A miss records a test failure but
// does not stop the test; it returns the item count, one past the last index, which the caller
// must handle.
std::size_t index_of(const Menu& menu, const std::string& title) {
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        if (!menu.items[i].separator && menu.items[i].title == title) return i;
    }
    ADD_FAILURE() << "no item " << title;
    return menu.items.size();
}

// Throws when the title is missing or the item has no submenu, because there is no menu to return
// a reference to. This ends the test there instead of reading past the items.
Menu& submenu(const Menu& menu, const std::string& title) {
    const std::size_t i = index_of(menu, title);
    if (i >= menu.items.size() || !menu.items[i].submenu) throw std::runtime_error("no submenu " + title);
    return *menu.items[i].submenu;
}

// Control is set after the extra modifiers are copied, so it is on whatever the caller passes. The
// keycode keeps its default, since key equivalents are matched by the character.
KeyEvent ctrl(char32_t c, KeyModifiers extra = {}) {
    KeyEvent e;
    e.modifiers = extra;
    e.modifiers.control = true;
    e.character = c;
    return e;
}

FakeDevice output_device(const char* name) {
    FakeDevice d;
    d.name = name;
    return d;
}

class MenuRig : public ::testing::Test {
protected:
    void SetUp() override {
        layer = install_fake_audio_layer();
        FakeDevice mic;
        mic.name = "USB Mic";
        mic.output = false;
        mic.input = true;
        layer->device_list = {output_device("Speakers"), output_device("Headphones"), mic};
        // Index 2 is the USB Mic, the last entry of the device list above.
        layer->default_input = 2;
        // The product's own layouts give the totals 4/2, 3/2 and 3/1; tests that need fewer
        // layouts replace them before install().
        args_.bus_layouts = bus_layout_channel_totals(parvolent::Parvolent::bus_layouts());
    }
    void TearDown() override { set_verbose(false); }

    // Builds a new controller from args_ and the rig's cells, with new request channels, and can
    // be called again within one test. The cells are shared, so a value stored before the call
    // shows in the first menus, and what the controller writes can be read back from the rig. Menu
    // references taken before a second call belong to the earlier controller and must be fetched
    // again.
    MenuController& install() {
        auto [itx, irx] = make_channel<InputRequest>();
        input_requests = std::move(irx);
        InputController input;
        input.requests = std::move(itx);
        input.enabled = input_enabled;
        input.device_name = std::make_shared<NameCell>(std::string("USB Mic"));
        input.route = input_route;
        auto [otx, orx] = make_channel<OutputRequest>();
        output_requests = std::move(orx);
        OutputController output;
        output.requests = std::move(otx);
        output.enabled = output_enabled;
        output.device_name = std::make_shared<NameCell>(std::string("Headphones"));
        output.route = output_route;
        output.bus_layout = bus_layout;
        auto ends = midi::RequestChannel::open();
        midi_requests.emplace(std::move(ends.receiver));
        MenuInstallArgs args{args_.app_name,
                             args_.has_audio_input,
                             args_.channels,
                             std::move(input),
                             std::move(output),
                             MidiController{std::move(ends.sender), port_names, channel_filter, args_.port_count},
                             PresetController(preset_inner()),
                             keyboard,
                             args_.bus_layouts};
        MenuHooks hooks;
        hooks.quit = [this] { ++quits; };
        // Reads midi_sources at the time of the call, so a test can plug in sources after
        // install() and see them at the next opening.
        hooks.midi_devices = [this] { return midi_sources; };
        controller.reset();
        controller.emplace(std::move(args), std::move(hooks));
        return *controller;
    }
    // Looks the menu up from the main menu at each call, so it follows the controller of the
    // latest install(). Calling it before install() would dereference an empty optional.
    Menu& settings() { return submenu(*controller->main_menu(), "Settings"); }
    Menu& presets_menu() { return submenu(*controller->main_menu(), "Presets"); }
    // Acts on the item by its present title. A title that has changed, as "Save Preset" does once
    // a preset is loaded, must be given in its new form.
    void choose(Menu& menu, const std::string& title) { controller->perform(menu, index_of(menu, title)); }

    std::shared_ptr<FakeAudioLayer> layer;
    // What install() passes besides the rig's controllers.
    struct Config {
        std::string app_name = "Parvolent";
        bool has_audio_input = true;
        std::uint16_t channels = 2;
        std::size_t port_count = 1;
        std::vector<BusLayoutTotals> bus_layouts;
    } args_;
    // The starting values are mic off, output on and computer keyboard off; the expected ON and
    // OFF lines in the toggle test follow from them.
    std::shared_ptr<std::atomic<bool>> input_enabled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> output_enabled = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> keyboard = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> input_route = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> output_route = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::size_t>> bus_layout = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<MidiPortNames> port_names =
        std::make_shared<MidiPortNames>(std::vector<std::optional<std::string>>{std::nullopt});
    // 255 means omni; 0 to 15 are the channels, counted from zero.
    std::shared_ptr<MidiChannelCell> channel_filter = std::make_shared<MidiChannelCell>(255);
    std::vector<std::string> midi_sources;
    Receiver<InputRequest> input_requests;
    Receiver<OutputRequest> output_requests;
    std::optional<midi::RequestChannel::Receiver> midi_requests;
    std::optional<MenuController> controller;
    int quits = 0;

    // The preset library the controller sees.
    std::vector<PresetEntry> library{{"Drums / Punch", "uri:punch", "Punch", "Drums"},
                                     {"Warm", "uri:warm", "Warm", std::nullopt}};
    std::vector<std::string> loaded;
    int saves = 0;
    int save_as = 0;
    // The callbacks work on the rig's members, so a test can change the library while the
    // controller lives and count what was called. The load callback reports success each time,
    // which lets the chosen preset become the current one.
    PresetControllerInner preset_inner() {
        PresetControllerInner inner;
        inner.list = [this] { return library; };
        inner.load = [this](const std::string& uri) {
            loaded.push_back(uri);
            return true;
        };
        inner.save = [this](const PresetMeta&) {
            ++saves;
            return std::optional<std::string>();
        };
        inner.save_as = [this] {
            ++save_as;
            return std::optional<std::string>();
        };
        inner.extension = "tolvanepreset";
        return inner;
    }
};

TEST_F(MenuRig, TheProductsMenuTree) {
    install();
    const Menu& main = *controller->main_menu();
    EXPECT_EQ(main.title, "");
    EXPECT_EQ(titles(main), (std::vector<std::string>{"Parvolent", "Settings", "Presets"}));
    const Menu& app = submenu(main, "Parvolent");
    EXPECT_EQ(describe(app), (std::vector<std::string>{"Quit Parvolent Ctrl+Q"}));
    EXPECT_EQ(app.items[0].action, MenuAction::Terminate);
    EXPECT_FALSE(app.items[0].has_target);  // it goes to the application

    // With two channels, three layouts and one port, each optional part of the menu is present,
    // and the single MIDI port carries no number.
    EXPECT_EQ(describe(settings()),
              (std::vector<std::string>{"Mic Input Ctrl+I", "Audio Output Ctrl+O", "Computer Keyboard Ctrl+K", "-",
                                        "Input Device", "Output Device", "-", "Input Channels", "Output Channels",
                                        "-", "Bus Layout", "-", "MIDI Input", "MIDI Channel"}));
    EXPECT_TRUE(settings().delegate_is_target);
    for (const char* title : {"Input Device", "Output Device", "MIDI Input"}) {
        EXPECT_TRUE(submenu(settings(), title).items.empty()) << title;  // filled when they open
        EXPECT_TRUE(submenu(settings(), title).delegate_is_target) << title;
        EXPECT_EQ(submenu(settings(), title).title, title);
    }
    // The tag is the index of the layout, and the mark follows the bus_layout cell, which is 0
    // here.
    EXPECT_EQ(describe(submenu(settings(), "Bus Layout")),
              (std::vector<std::string>{"4 in / 2 out [x]", "3 in / 2 out #1", "3 in / 1 out #2"}));
    // The tag is the value stored in the channel cell, one less than the channel in the title:
    // "Channel 16" has 15. Omni has 255, outside that range, and is marked because the cell starts
    // at 255.
    EXPECT_EQ(describe(submenu(settings(), "MIDI Channel")),
              (std::vector<std::string>{"Omni (all channels) #255 [x]", "-", "Channel 1", "Channel 2 #1",
                                        "Channel 3 #2", "Channel 4 #3", "Channel 5 #4", "Channel 6 #5",
                                        "Channel 7 #6", "Channel 8 #7", "Channel 9 #8", "Channel 10 #9",
                                        "Channel 11 #10", "Channel 12 #11", "Channel 13 #12", "Channel 14 #13",
                                        "Channel 15 #14", "Channel 16 #15"}));

    // Save Preset is still enabled here although no preset is current; it is switched off when the
    // Presets menu opens.
    EXPECT_EQ(describe(presets_menu()),
              (std::vector<std::string>{"Load", "-", "Previous Preset Ctrl+[", "Next Preset Ctrl+]", "-",
                                        "Save Preset", "Save Preset As..."}));
    EXPECT_FALSE(presets_menu().auto_enables_items);
    EXPECT_TRUE(presets_menu().delegate_is_target);
    EXPECT_EQ(describe(submenu(presets_menu(), "Load")), (std::vector<std::string>{"Drums / Punch", "Warm"}));
}

// Adds the channels of the buses on each side and stops at 65535. In the huge layout one side
// comes to 70000 + 1 = 70001 and the other to 65535 + 2 = 65537. A plain 16-bit sum would wrap
// these to 4465 and 1, and the menu would then show small, believable numbers.
TEST(BusLayoutTotals, CountBusesAndSaturate) {
    EXPECT_EQ(bus_layout_channel_totals(parvolent::Parvolent::bus_layouts()),
              (std::vector<BusLayoutTotals>{{4, 2}, {3, 2}, {3, 1}}));
    const BusLayout huge{{BusConfig::custom(70000, "Main"), BusConfig::mono("Side", true)},
                         {BusConfig::custom(65535, "Main"), BusConfig::stereo("Aux")}};
    EXPECT_EQ(bus_layout_channel_totals({huge}), (std::vector<BusLayoutTotals>{{65535, 65535}}));
}

// Covers when a part of the Settings menu is left out together with its separator. One channel
// drops the channel menus, one layout drops the layout menu, and a missing audio input drops the
// mic switch, the input device and the input channels. Ports are numbered from 1 only when there
// is more than one, and at most 16 are listed.
TEST_F(MenuRig, TheSettingsMenuFollowsChannelsLayoutsInputAndPorts) {
    struct Case {
        const char* what;
        bool has_audio_input;
        std::uint16_t channels;
        std::size_t layouts;
        std::size_t ports;
        std::vector<std::string> items;
        std::string err;
    };
    std::vector<std::string> sixteen;
    for (int p = 1; p <= 16; ++p) sixteen.push_back("MIDI Input - Port " + std::to_string(p));
    // The full menu for the last row, put together from the fixed items and the sixteen numbered
    // ports.
    std::vector<std::string> many = {"Mic Input", "Audio Output", "Computer Keyboard", "-", "Input Device",
                                     "Output Device", "-", "Input Channels", "Output Channels", "-", "Bus Layout",
                                     "-"};
    many.insert(many.end(), sixteen.begin(), sixteen.end());
    many.push_back("MIDI Channel");
    const Case table[] = {
        {"one channel, one layout",
         true,
         1,
         1,
         1,
         {"Mic Input", "Audio Output", "Computer Keyboard", "-", "Input Device", "Output Device", "-", "MIDI Input",
          "MIDI Channel"},
         ""},
        {"no audio input",
         false,
         2,
         2,
         1,
         {"Audio Output", "Computer Keyboard", "-", "Output Device", "-", "Output Channels", "-", "Bus Layout", "-",
          "MIDI Input", "MIDI Channel"},
         ""},
        {"no MIDI port still lists one",
         true,
         1,
         1,
         0,
         {"Mic Input", "Audio Output", "Computer Keyboard", "-", "Input Device", "Output Device", "-", "MIDI Input",
          "MIDI Channel"},
         ""},
        {"two ports",
         true,
         1,
         1,
         2,
         {"Mic Input", "Audio Output", "Computer Keyboard", "-", "Input Device", "Output Device", "-",
          "MIDI Input - Port 1", "MIDI Input - Port 2", "MIDI Channel"},
         ""},
        {"twenty ports show sixteen", true, 2, 3, 20, many,
         "MIDI menu shows the first 16 of 20 input ports; route the rest with --midi-input\n"},
    };
    set_verbose(true);
    for (const Case& c : table) {
        const auto all = parvolent::Parvolent::bus_layouts();
        args_.has_audio_input = c.has_audio_input;
        args_.channels = c.channels;
        // Takes the first layouts of the product. A row may ask for three at most, since the range
        // would otherwise run past the end of the list.
        args_.bus_layouts = bus_layout_channel_totals(
            std::vector<BusLayout>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.layouts)));
        args_.port_count = c.ports;
        ::testing::internal::CaptureStderr();
        // The message about too many ports is written while the menus are built, so the capture
        // has to surround install().
        install();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(titles(settings()), c.items) << c.what;
        // Without an audio input the state holds neither a mic item nor an input device menu, so
        // code using them has to check first.
        EXPECT_EQ(controller->state().mic_item.has_value(), c.has_audio_input) << c.what;
        EXPECT_EQ(controller->state().input_device_menu != nullptr, c.has_audio_input) << c.what;
    }
}

// Calls the menu builder directly with a channel count and the code of the current route; no
// controller is needed.
TEST_F(MenuRig, ChannelRouteMenusListDirectThePairsAndTheMonoChannels) {
    struct Case {
        std::uint16_t channels;
        std::uint64_t route;
        std::vector<std::string> items;
    };
    // Code 0 is the direct route. Counting the first channel as base b from zero, a pair has the
    // code 2b + 1 and a mono channel 2b + 2: "Channels 3 & 4" has base 2 and code 5, "Channel 3
    // (mono)" has base 2 and code 6. Pairs do not overlap, and an odd last channel gets no pair,
    // so three channels list only "Channels 1 & 2".
    const Case table[] = {
        {4,
         0,
         {"All channels (direct) [x]", "-", "Channels 1 & 2 #1", "Channels 3 & 4 #5", "-", "Channel 1 (mono) #2",
          "Channel 2 (mono) #4", "Channel 3 (mono) #6", "Channel 4 (mono) #8"}},
        {3,
         6,
         {"All channels (direct)", "-", "Channels 1 & 2 #1", "-", "Channel 1 (mono) #2", "Channel 2 (mono) #4",
          "Channel 3 (mono) #6 [x]"}},
        {2, 1, {"All channels (direct)", "-", "Channels 1 & 2 #1 [x]", "-", "Channel 1 (mono) #2", "Channel 2 (mono) #4"}},
    };
    for (const Case& c : table) {
        Menu menu("Output Channels");
        menu::rebuild_channel_menu(menu, c.channels, c.route, MenuAction::SelectOutputChannels);
        EXPECT_EQ(describe(menu), c.items) << c.channels << " channels";
    }
}

TEST_F(MenuRig, ChoosingARouteStoresItsCodeAndMovesTheMark) {
    args_.channels = 4;
    // Stored before install(), so the menu is built with its mark on this route. The code is 2 * 2
    // + 1 = 5, and the item is at index 3, after the direct route, a separator and the first pair.
    output_route->store(ChannelRoute::stereo(2).code());
    install();
    EXPECT_EQ(describe(submenu(settings(), "Output Channels"))[3], "Channels 3 & 4 #5 [x]");
    struct Case {
        const char* menu;
        const char* item;
        std::uint64_t code;
        const char* line;
    };
    const Case table[] = {
        {"Output Channels", "Channel 3 (mono)", 6, "output channels: Mono { base: 2 }\n"},
        {"Output Channels", "Channels 3 & 4", 5, "output channels: Stereo { base: 2 }\n"},
        {"Output Channels", "All channels (direct)", 0, "output channels: Direct\n"},
        {"Input Channels", "Channel 1 (mono)", 2, "input channels: Mono { base: 0 }\n"},
        {"Input Channels", "Channels 1 & 2", 1, "input channels: Stereo { base: 0 }\n"},
    };
    set_verbose(true);
    for (const Case& c : table) {
        Menu& m = submenu(settings(), c.menu);
        ::testing::internal::CaptureStderr();
        choose(m, c.item);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // The two menus list the same codes but write to separate cells, so each row checks the
        // cell that belongs to its menu.
        auto& cell = std::string(c.menu) == "Input Channels" ? input_route : output_route;
        EXPECT_EQ(cell->load(), c.code) << c.item;
        // The mark moves during the choice itself, without reopening the menu, and the previous
        // one has to go, so each title is compared and not just the chosen one.
        for (const MenuItem& item : m.items) {
            if (!item.separator) {
                EXPECT_EQ(item.checked, item.title == c.item) << item.title;
            }
        }
    }
}

TEST_F(MenuRig, BusLayoutAndMidiChannelChoices) {
    // 3 is channel 4 and 1 is the second layout; both are in place before install() so that the
    // first marks come from the cells.
    channel_filter->store(3);
    bus_layout->store(1);
    install();
    Menu& layouts = submenu(settings(), "Bus Layout");
    EXPECT_EQ(describe(layouts), (std::vector<std::string>{"4 in / 2 out", "3 in / 2 out #1 [x]", "3 in / 1 out #2"}));
    set_verbose(true);
    ::testing::internal::CaptureStderr();
    // The choice sends index 2 to the output worker and moves the mark at once, ahead of the cell,
    // which still holds 1.
    choose(layouts, "3 in / 1 out");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "bus layout: index 2\n");
    auto request = output_requests.recv();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->kind, OutputRequest::Kind::SwitchBusLayout);
    EXPECT_EQ(request->layout, 2u);
    EXPECT_EQ(describe(layouts), (std::vector<std::string>{"4 in / 2 out", "3 in / 2 out #1", "3 in / 1 out #2 [x]"}));
    EXPECT_EQ(bus_layout->load(), 1u);  // the worker stores it once the switch worked

    Menu& channels = submenu(settings(), "MIDI Channel");
    // Index 5 is channel 4: omni and a separator come first, so a channel's line index is its tag
    // plus 2.
    EXPECT_EQ(describe(channels)[5], "Channel 4 #3 [x]");
    struct Case {
        const char* item;
        std::uint8_t cell;
        const char* line;
    };
    const Case table[] = {{"Channel 16", 15, "midi channel: Channel(15)\n"},
                          {"Channel 1", 0, "midi channel: Channel(0)\n"},
                          {"Omni (all channels)", 255, "midi channel: Omni\n"}};
    for (const Case& c : table) {
        ::testing::internal::CaptureStderr();
        // Unlike the bus layout, the MIDI channel is written straight to its cell and no request
        // is sent.
        choose(channels, c.item);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(channel_filter->load(), c.cell) << c.item;
        EXPECT_TRUE(channels.items[index_of(channels, c.item)].checked) << c.item;
    }
}

// The output and keyboard choices flip their flags directly, while the mic choice only asks the
// input thread through a request. Its mark can therefore be ahead of the flag until the menu opens
// again.
TEST_F(MenuRig, TogglesActAndTheSettingsMenuShowsTheSharedFlagsWhenItOpens) {
    install();
    set_verbose(true);
    Menu& s = settings();
    ::testing::internal::CaptureStderr();
    choose(s, "Mic Input");
    choose(s, "Audio Output");
    choose(s, "Computer Keyboard");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "mic: ON (request, via menu)\noutput: OFF (request, via menu)\n"
              "computer keyboard: ON (request, via menu)\n");
    auto request = input_requests.recv();
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->enabled);
    EXPECT_FALSE(input_enabled->load());  // only the input thread sets it
    EXPECT_FALSE(output_enabled->load());
    EXPECT_TRUE(keyboard->load());
    EXPECT_EQ(describe(s)[0], "Mic Input [x] Ctrl+I");  // the sender shows the request

    // Changed elsewhere (the window keys), shown when the menu opens.
    output_enabled->store(true);
    keyboard->store(false);
    // Opening copies the flags into the marks again. The mic mark set by the choice goes away
    // because its flag is still false.
    controller->will_open(s);
    EXPECT_EQ(describe(s)[0], "Mic Input Ctrl+I");  // the input never opened
    EXPECT_EQ(describe(s)[1], "Audio Output [x] Ctrl+O");
    EXPECT_EQ(describe(s)[2], "Computer Keyboard Ctrl+K");
}

// The device menus start empty, so they must be opened before an item can be chosen. The mark goes
// to the device whose name is in the device_name cell: "Headphones", although "Speakers" is listed
// first.
TEST_F(MenuRig, DeviceMenusAreRebuiltWhenTheyOpenAndSwitchByName) {
    install();
    Menu& outputs = submenu(settings(), "Output Device");
    controller->will_open(outputs);
    EXPECT_EQ(describe(outputs), (std::vector<std::string>{"Speakers", "Headphones [x]"}));
    Menu& inputs = submenu(settings(), "Input Device");
    controller->will_open(inputs);
    EXPECT_EQ(describe(inputs), (std::vector<std::string>{"USB Mic [x]"}));

    set_verbose(true);
    ::testing::internal::CaptureStderr();
    choose(outputs, "Speakers");
    choose(inputs, "USB Mic");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "output device: Speakers\ninput device: USB Mic\n");
    // The choice is passed on by name and not by list index, so it does not depend on the order of
    // the devices.
    auto out = output_requests.recv();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, OutputRequest::Kind::SwitchDevice);
    EXPECT_EQ(out->device, "Speakers");
    auto in = input_requests.recv();
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->kind, InputRequest::Kind::SwitchDevice);
    EXPECT_EQ(in->device, "USB Mic");
    EXPECT_EQ(describe(outputs), (std::vector<std::string>{"Speakers", "Headphones [x]"}));  // marks wait for the worker
}

// With an empty list and no current name, the builder adds one disabled line, so the menu does not
// open blank.
TEST_F(MenuRig, WithNoInputDevicesTheMenuSaysSo) {
    Menu menu("Input Device");
    menu::rebuild_device_menu(menu, {}, std::nullopt, MenuAction::SelectInputDevice);
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"(no devices) (off)"}));
    // The placeholder has neither a target nor a real action, so it cannot be taken for a device
    // named "(no devices)".
    EXPECT_FALSE(menu.items[0].has_target);
    EXPECT_EQ(menu.items[0].action, MenuAction::Noop);
}

TEST_F(MenuRig, MidiPortMenusShowNoneAndTheSourcesWithTheConnectedOneMarked) {
    args_.port_count = 2;
    // The first port has no connection and the second is connected to KeyStep; the menus of the
    // two ports must mark different items.
    port_names->lock()->assign({std::nullopt, std::string("KeyStep")});
    install();
    Menu& port1 = submenu(settings(), "MIDI Input - Port 1");
    Menu& port2 = submenu(settings(), "MIDI Input - Port 2");
    controller->will_open(port1);
    // With no sources the separator is left out as well, and None is marked because this port has
    // no name.
    EXPECT_EQ(describe(port1), (std::vector<std::string>{"None #-1 [x]"}));  // no sources at all

    midi_sources = {"KeyStep", "Launchkey"};
    controller->will_open(port2);
    // The tags carry the port, counted from zero, so one action can serve the menus of all ports.
    // A source has the port itself, here 1 for "Port 2", and None has -(port + 1), here -2. The
    // added 1 keeps None for port 0 negative and apart from a source with tag 0.
    EXPECT_EQ(describe(port2), (std::vector<std::string>{"None #-2", "-", "KeyStep #1 [x]", "Launchkey #1"}));

    set_verbose(true);
    ::testing::internal::CaptureStderr();
    choose(port2, "Launchkey");
    choose(port2, "None");
    // The status lines count ports from zero, so "port 1" here is the menu titled "Port 2".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "midi input (port 1): Launchkey\nmidi input (port 1): none\n");
    MidiPortRequest r;
    // The wait is bounded, so a request that was not sent fails the test instead of hanging it.
    // The requests arrive in the order of the choices.
    ASSERT_EQ(midi_requests->receive_for(std::chrono::milliseconds(100), r), midi::RequestChannel::Wait::Request);
    EXPECT_EQ(r.port, 1);
    EXPECT_EQ(r.device, "Launchkey");
    ASSERT_EQ(midi_requests->receive_for(std::chrono::milliseconds(100), r), midi::RequestChannel::Wait::Request);
    EXPECT_EQ(r.port, 1);
    // A request without a device name stands for None.
    EXPECT_EQ(r.device, std::nullopt);
}

TEST_F(MenuRig, ThePresetsMenuRefreshesTheListAndTheSaveItem) {
    install();
    Menu& p = presets_menu();
    Menu& load = submenu(p, "Load");
    // Opening the Presets menu also refills its Load submenu and updates the save item, so the
    // tests do not open Load by itself.
    controller->will_open(p);
    EXPECT_EQ(describe(p)[5], "Save Preset (off)");  // no current preset

    // The load succeeds, which makes Warm the current preset; the save item shows it only at the
    // next opening.
    choose(load, "Warm");
    EXPECT_EQ(loaded, (std::vector<std::string>{"uri:warm"}));
    library.push_back({"Bass / Deep", "uri:deep", "Deep", "Bass"});
    controller->will_open(p);
    EXPECT_EQ(describe(load), (std::vector<std::string>{"Drums / Punch", "Warm", "Bass / Deep"}));
    // The title now holds the preset's name and the extension from the preset callbacks, so the
    // item has to be chosen by this longer title below.
    EXPECT_EQ(describe(p)[5], "Save Preset (Warm.tolvanepreset)");
    choose(p, "Save Preset (Warm.tolvanepreset)");
    EXPECT_EQ(saves, 1);
    choose(p, "Save Preset As...");
    EXPECT_EQ(save_as, 1);

    library.clear();
    controller->will_open(p);
    EXPECT_EQ(describe(load), (std::vector<std::string>{"(no presets) (off)"}));
    // Warm is no longer in the list, so there is no current preset to save over and the item is
    // disabled again.
    EXPECT_EQ(describe(p)[5], "Save Preset (off)");
}

// Menus are not opened here, so the shortcuts must work on the state that install() left. Each row
// either is taken and flips the output flag, or is refused and leaves it alone.
TEST_F(MenuRig, KeyEquivalentsWorkWithoutOpeningAMenu) {
    install();
    struct Case {
        const char* what;
        KeyEvent event;
        bool taken;
    };
    // A held key sends repeats; taking them would switch the output back and forth until the key
    // is released.
    KeyEvent repeat = ctrl(U'o');
    repeat.repeat = true;
    KeyEvent released = ctrl(U'o');
    released.state = KeyState::Up;
    KeyEvent plain;
    plain.character = U'o';
    // The extra modifiers in braces are shift, control, alt and super, in that order. Control is
    // given as false because ctrl() sets it. Any further modifier makes the match fail.
    const Case table[] = {
        {"Ctrl+O", ctrl(U'o'), true},
        {"Ctrl+Alt+O", ctrl(U'o', {false, false, true, false}), false},
        {"Ctrl+Super+O", ctrl(U'o', {false, false, false, true}), false},
        {"Ctrl+Shift+O", ctrl(U'o', {true, false, false, false}), false},
        {"O alone", plain, false},
        {"Ctrl+O repeated", repeat, false},
        {"Ctrl+O released", released, false},
        {"Ctrl+Z", ctrl(U'z'), false},
        {"no character", ctrl(0), false},
    };
    for (const Case& c : table) {
        // Read again for each row, since a taken row leaves the flag changed for the next one.
        const bool before = output_enabled->load();
        EXPECT_EQ(controller->perform_key_equivalent(c.event), c.taken) << c.what;
        EXPECT_EQ(output_enabled->load(), c.taken ? !before : before) << c.what;
    }

    EXPECT_TRUE(controller->perform_key_equivalent(ctrl(U']')));  // next preset: from none to the first
    EXPECT_TRUE(controller->perform_key_equivalent(ctrl(U']')));
    EXPECT_TRUE(controller->perform_key_equivalent(ctrl(U'[')));
    // The second Ctrl+] moves on from the preset that the first one loaded, and Ctrl+[ steps back
    // to it.
    EXPECT_EQ(loaded, (std::vector<std::string>{"uri:punch", "uri:warm", "uri:punch"}));
    EXPECT_TRUE(controller->perform_key_equivalent(ctrl(U'k')));
    EXPECT_TRUE(keyboard->load());
    // Checked just before Ctrl+Q, so the count of 1 below can come only from that key.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(controller->perform_key_equivalent(ctrl(U'q')));
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuRig, DisabledItemsSeparatorsAndMenusWithoutTheDelegateDoNothing) {
    install();
    Menu& p = presets_menu();
    // Needed first: the save item is disabled by this opening, not when the menu is built.
    controller->will_open(p);
    choose(p, "Save Preset");  // disabled: no current preset
    EXPECT_EQ(saves + save_as, 0);
    // Index 1 is the separator after Load, and 99 is past the end; perform has to ignore both
    // without touching an action.
    controller->perform(p, 1);  // a separator
    controller->perform(p, 99);

    Menu& layouts = submenu(settings(), "Bus Layout");
    const auto before = describe(layouts);
    controller->will_open(layouts);  // built once; opening refreshes nothing
    EXPECT_EQ(describe(layouts), before);
}

}  // namespace
}  // namespace plarn::standalone::testing
