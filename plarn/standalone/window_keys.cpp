/*
 * Decides what a key press in the standalone window does and whether the editor still gets to see
 * it. on_key swallows auto-repeat, tries the shortcuts, and passes what is left to
 * computer_keyboard, which shifts the octave or queues a note. That order matters because S, K and
 * O are note keys as well as shortcuts. Effects go through the flags, controllers and queue in
 * shares_; the octave is the only state kept here.
 */
#include "plarn/standalone/window_keys.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "plarn/core/event.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {
namespace {

const char* on_off(bool on) noexcept { return on ? "ON" : "OFF"; }

// A plain read, then a write: the menu flips the same flags on the same thread.
bool flip(std::atomic<bool>& flag) noexcept {
    const bool now = !flag.load();
    flag.store(now);
    return now;
}

}  // namespace

// The index in the array is the semitone offset, so the order must stay by pitch: A is 0, W is 1,
// K is 12 and the semicolon is 16.
std::optional<std::uint8_t> WindowKeys::note_offset(std::uint32_t keycode) noexcept {
    static constexpr std::array<std::uint32_t, 17> kNoteKeys = {
        keys::kA, keys::kW, keys::kS, keys::kE, keys::kD, keys::kF, keys::kT, keys::kG,        keys::kY,
        keys::kH, keys::kU, keys::kJ, keys::kK, keys::kO, keys::kL, keys::kP, keys::kSemicolon};
    for (std::size_t i = 0; i < kNoteKeys.size(); ++i) {
        if (kNoteKeys[i] == keycode) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

EventStatus WindowKeys::on_key(const KeyEvent& event) {
    const bool down = event.state == KeyState::Down;
    const bool control = event.modifiers.control;
    // Dropped before the rest, so holding Space toggles once and holding a note key sounds one
    // note.
    if (down && event.repeat) return EventStatus::Captured;

    if (event.keycode == keys::kS && down && control) {
        if (shares_.presets) {
            if (event.modifiers.shift) {
                shares_.presets->save_as();
            } else {
                shares_.presets->save();
            }
        }
        return EventStatus::Captured;
    }
    if (event.keycode == keys::kSpace && down) {
        // One atomic flip (atomic<bool> has no exclusive-or of its own).
        bool was = shares_.transport->playing.load();
        // A failed exchange reloads was, so the loop retries from the current value; afterwards
        // was holds the state before the flip.
        while (!shares_.transport->playing.compare_exchange_weak(was, !was)) {
        }
        const bool playing = !was;
        print_status(std::string("transport: ") + (playing ? "playing" : "stopped") + "\n");
        return EventStatus::Captured;
    }
    if (event.keycode == keys::kI && control && shares_.has_audio_input) {
        if (down) {
            // A missing flag counts as off, so the key then asks for the microphone to go on.
            const bool wanted = !(shares_.input.enabled && shares_.input.enabled->load());
            shares_.input.set_enabled(wanted);
            print_status(std::string("mic: ") + on_off(wanted) + " (request)\n");
        }
        return EventStatus::Captured;
    }
    // Tested before the keyboard flag, so the same shortcut can turn the piano back on. The
    // release is captured too and sends no note-off for K.
    if (event.keycode == keys::kK && control) {
        if (down) print_status(std::string("computer keyboard: ") + on_off(flip(*shares_.keyboard_enabled)) + " (request)\n");
        return EventStatus::Captured;
    }
    if (event.keycode == keys::kO && control) {
        if (down) print_status(std::string("output: ") + on_off(flip(*shares_.output_enabled)) + " (request)\n");
        return EventStatus::Captured;
    }
    return computer_keyboard(event);
}

EventStatus WindowKeys::computer_keyboard(const KeyEvent& event) {
    // While the piano is off, Z and X go on to the editor as well.
    if (!shares_.keyboard_enabled->load()) return EventStatus::Ignored;
    const bool down = event.state == KeyState::Down;
    if (down && event.keycode == keys::kX) {
        octave_ = std::min<std::int8_t>(static_cast<std::int8_t>(octave_ + 1), kMaxOctave);
        return EventStatus::Captured;
    }
    if (down && event.keycode == keys::kZ) {
        octave_ = std::max<std::int8_t>(static_cast<std::int8_t>(octave_ - 1), kMinOctave);
        return EventStatus::Captured;
    }
    const auto offset = note_offset(event.keycode);
    if (!offset) return EventStatus::Ignored;
    NoteData note;
    // From 48 - 36 + 0 = 12 up to 48 + 36 + 16 = 100, within MIDI's 0 to 127.
    note.note = static_cast<std::uint8_t>(kBaseNote + 12 * octave_ + *offset);
    note.velocity = down ? kVelocity : 0;
    const Event e = down ? Event::note_on(note) : Event::note_off(note);
    (void)shares_.midi->force_push(MidiEvent::from_event(e, 0));
    return EventStatus::Captured;
}

}  // namespace plarn::standalone
