#pragma once
// The standalone window's own keys: Space for the transport, Ctrl with S, I, K
// and O for saving presets, the microphone, the computer keyboard and the
// output, and, while the computer keyboard is on, the letter keys as a piano
// keyboard with Z and X shifting the octave. The notes go into the MIDI event
// queue the external MIDI input feeds, so the plug-in cannot tell them apart.
//
// On this platform the shortcut modifier is Control; Alt and Super make no
// shortcut, so Alt+K plays K's note like K alone. Keys are matched by physical
// position (key_event.hpp), so the piano keeps its shape on any layout.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "plarn/standalone/audio_input.hpp"
#include "plarn/standalone/key_event.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/preset_controller.hpp"
#include "plarn/standalone/transport.hpp"

namespace plarn::standalone {

// What the keys act on; the menu bar shares the same flags and controllers.
struct WindowKeyShares {
    InputController input;
    std::shared_ptr<std::atomic<bool>> output_enabled;
    bool has_audio_input = true;
    std::shared_ptr<std::atomic<bool>> keyboard_enabled;
    std::shared_ptr<Transport> transport;
    std::shared_ptr<MidiEventQueue> midi;
    std::optional<PresetController> presets;
};

class WindowKeys {
public:
    static constexpr std::int8_t kMinOctave = -3;
    static constexpr std::int8_t kMaxOctave = 3;
    static constexpr std::uint8_t kBaseNote = 48;
    static constexpr std::uint8_t kVelocity = 102;

    explicit WindowKeys(WindowKeyShares shares) : shares_(std::move(shares)) {}

    // [main-thread] One key event; Ignored ones go on to the editor.
    EventStatus on_key(const KeyEvent& event);

    // [main-thread]
    std::int8_t octave() const noexcept { return octave_; }

    // [any-thread] The semitone offset of a note key, or none for any other key.
    static std::optional<std::uint8_t> note_offset(std::uint32_t keycode) noexcept;

private:
    EventStatus computer_keyboard(const KeyEvent& event);

    WindowKeyShares shares_;
    std::int8_t octave_ = 0;
};

}  // namespace plarn::standalone
