#pragma once
// The standalone's own window: a top-level titled after the plug-in, the editor's
// child inside its view, and the handler that keeps the two sized, answers the
// window keys and the menu's key equivalents, and hands the editor every key the
// standalone leaves alone.
//
// The X side is reached through X11WindowPort, the WindowPort of the sizing logic
// over the windowing layer's window and Xlib. Everything here is [main-thread].
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "paneweld/window.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/standalone/menu_controller.hpp"
#include "plarn/standalone/menu_strip.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/stream_loss.hpp"
#include "plarn/standalone/window_keys.hpp"
#include "plarn/standalone/window_sizing.hpp"

namespace plarn::standalone {

// The window as the sizing logic sees it, over the windowing layer's top-level.
// The editor's child is the first X child of the view.
class X11WindowPort final : public WindowPort {
public:
    X11WindowPort(paneweld::Window& window, WindowMetrics metrics) : window_(window), metrics_(metrics) {}

    std::optional<std::pair<double, double>> content_size() override;
    void resize(EditorSize size) override;
    void set_size_hints(const SizeHints& hints) override;
    std::optional<ChildFrame> child_frame() override;
    void set_child_frame(const ChildFrame& frame) override;

    // Moves the top-level to the middle of its screen.
    void centre();

private:
    unsigned long child_window() const;

    paneweld::Window& window_;
    WindowMetrics metrics_;
};

// How the run in the window ended.
struct WindowOutcome {
    enum class Kind : std::uint8_t { Closed, NoDisplay, DisplayLost, AudioLost, Failed };
    Kind kind = Kind::Closed;
    std::string reason;  // the audio loss's, or the failure's
};

// Everything the window's handler holds for the run.
struct StandaloneWindowContents {
    std::string title;
    std::unique_ptr<Editor> editor;
    PluginContext editor_context;
    WindowKeyShares keys;
    // None: the window has no menu controller (tests).
    std::optional<MenuInstallArgs> menu;
    MenuHooks menu_hooks;
    std::shared_ptr<std::atomic<std::uint64_t>> pending_resize;
    std::shared_ptr<StreamLoss> loss;
    // Dropped with the handler, which stops the MIDI thread.
    std::optional<MidiInputThread> midi_thread;
};

class StandaloneWindowHandler final : public paneweld::WindowHandler {
public:
    StandaloneWindowHandler(StandaloneWindowContents contents, WindowMetrics metrics);
    ~StandaloneWindowHandler() override;

    void on_frame(paneweld::Window& window) override;
    paneweld::EventStatus on_event(paneweld::Window& window, const paneweld::Event& event) override;

    // Once the window exists: hints, centring, then the editor inside the view.
    void start(paneweld::Window& window);

    // Raised when the audio was lost; the runner ends the process for it.
    const std::optional<std::string>& audio_lost() const noexcept { return audio_lost_; }
    WindowSizing& sizing() noexcept { return sizing_; }
    MenuController* menu() noexcept { return menu_ ? &*menu_ : nullptr; }

private:
    // Declared first so it goes last: the editor closes its child before the MIDI
    // thread and the controllers go.
    std::optional<MidiInputThread> midi_thread_;
    std::unique_ptr<Editor> editor_;
    PluginContext editor_context_;
    WindowMetrics metrics_;
    WindowSizing sizing_;
    WindowKeys keys_;
    std::optional<MenuController> menu_;
    std::shared_ptr<StreamLoss> loss_;
    std::optional<std::string> audio_lost_;
    std::optional<X11WindowPort> port_;
    // After the menu controller, so it goes first: it draws the controller's tree.
    paneweld::WindowHandle strip_;
    MenuStripHandler* strip_handler_ = nullptr;
};

namespace windowed {

// [main-thread] Opens the window, runs the loop until the window closes, the X
// connection is lost or the audio is, and answers which. A lost display leaves the
// window objects alone (nothing may talk to the dead connection any more).
WindowOutcome open_window(StandaloneWindowContents contents);

}  // namespace windowed
}  // namespace plarn::standalone
