#pragma once
// The standalone's MIDI input: the channel filter, the events queued for the audio
// thread, and the "plarn-standalone-midi" thread that keeps each plug-in MIDI input
// port bound to the source named for it (by part of its display name), noticing
// within about a second when the source vanishes and re-binding it when it returns.
//
// Messages reach the queue on the MIDI layer's own thread through
// midi::midi_message_callback, which takes no lock and allocates nothing; the
// output callback drains the queue once per block (all at sample offset 0).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/core/bounded_queue.hpp"
#include "plarn/core/event.hpp"
#include "plarn/core/poison_mutex.hpp"
#include "plarn/standalone/midi_layer.hpp"

namespace plarn::standalone {

// The channel filter: Omni or one channel 0..15 (written 1..16). The live filter
// is a shared byte, kOmniCell or the channel.
struct MidiChannel {
    static constexpr std::uint8_t kOmniCell = 255;

    bool omni = true;
    std::uint8_t channel = 0;

    // [any-thread] "omni" or "all" in any letter case, or 1..16 with an optional
    // "+" and leading zeros, blanks around it allowed; none for anything else.
    static std::optional<MidiChannel> parse(std::string_view text);

    // [any-thread] The value of the shared filter cell.
    std::uint8_t cell_value() const noexcept { return omni ? kOmniCell : channel; }

    friend bool operator==(const MidiChannel&, const MidiChannel&) = default;
};

using MidiChannelCell = std::atomic<std::uint8_t>;

// One queued MIDI 1.0 channel-voice message: an event body (one of the six MIDI 1.0
// channel-voice kinds, group 0) and the plug-in MIDI input port it arrived on.
struct MidiEvent {
    std::array<std::uint8_t, Event::kBodySize> body{};
    std::uint8_t port = 0;

    // [any-thread] The body of `event`; its offset is dropped.
    static MidiEvent from_event(const Event& event, std::uint8_t port) noexcept;
    // [any-thread] The event with this body and port at `sample_offset`.
    Event to_event(std::uint32_t sample_offset = 0) const noexcept;
    // [any-thread]
    EventKind kind() const noexcept { return to_event().kind(); }

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

// Producers (MIDI connections, the window's computer keyboard) push with
// force_push: a full queue drops its oldest event, so a stalled audio side loses
// old events rather than new ones. The output callback is the only consumer.
using MidiEventQueue = BoundedQueue<MidiEvent>;
inline constexpr std::size_t kMidiQueueCapacity = 256;

// [main-thread] A fresh queue of kMidiQueueCapacity events.
std::shared_ptr<MidiEventQueue> make_midi_event_queue();

// Re-binds one port: a device text to look for, or none to disconnect the port and
// leave it unbound.
struct MidiPortRequest {
    std::uint8_t port = 0;
    std::optional<std::string> device;
};

namespace midi {

// The unbounded channel from the menu to the MIDI thread. Copies of the sender
// share it; when the last sender goes, the receiver sees the channel disconnected.
class RequestChannel {
public:
    enum class Wait { Request, TimedOut, Disconnected };

    class Sender {
    public:
        Sender(const Sender& other);
        Sender& operator=(const Sender& other);
        Sender(Sender&& other) noexcept;
        Sender& operator=(Sender&& other) noexcept;
        ~Sender();

        // [any-thread] False when the receiving end is gone.
        bool send(MidiPortRequest request) const;

    private:
        friend class RequestChannel;
        explicit Sender(std::shared_ptr<RequestChannel> channel);
        void release() noexcept;
        std::shared_ptr<RequestChannel> channel_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver();

        // [any-thread] Waits up to `timeout` for a request; Disconnected once every
        // sender is gone and nothing is left queued.
        Wait receive_for(std::chrono::milliseconds timeout, MidiPortRequest& out);

    private:
        friend class RequestChannel;
        explicit Receiver(std::shared_ptr<RequestChannel> channel) : channel_(std::move(channel)) {}
        std::shared_ptr<RequestChannel> channel_;
    };

    struct Ends;
    // [any-thread]
    static Ends open();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MidiPortRequest> queue_;
    std::size_t senders_ = 0;
    bool receiver_alive_ = true;
};

struct RequestChannel::Ends {
    Sender sender;
    Receiver receiver;
};

}  // namespace midi

// One optional display name per port: the source connected on it now.
using MidiPortNames = PoisonMutex<std::vector<std::optional<std::string>>>;

// What the menu needs of the MIDI input, shared with the MIDI thread.
struct MidiController {
    midi::RequestChannel::Sender request_sender;
    std::shared_ptr<MidiPortNames> port_names;
    std::shared_ptr<MidiChannelCell> channel_filter;
    std::size_t port_count = 1;

    // [main-thread] The name of the source connected on `port`; none when not
    // connected, when the port does not exist or when the names are poisoned.
    std::optional<std::string> current_name_on(std::uint8_t port) const;
};

// What MidiInputThread::start needs besides the command line.
struct MidiThreadOptions {
    // Null: the machine's layer.
    std::shared_ptr<midi::MidiLayer> layer;
    // How long the thread waits for a request before it re-checks its ports.
    std::chrono::milliseconds recheck{1000};
    // Prints the connect and disconnect lines to standard error.
    bool verbose = false;
};

// The running MIDI thread's handle. Destroying it asks the thread to stop (it
// sees the request after its current pass, within about one re-check interval).
class MidiInputThread {
public:
    // [main-thread] Starts the detached "plarn-standalone-midi" thread and returns
    // at once. `midi_input` names one device per port (extra entries are reported
    // on standard error and ignored); `midi_channel` is the filter's text (absent
    // or invalid: Omni, silently). `port_count` below 1 counts as 1, above 256
    // as 256 (ports are numbered by one byte). A thread that cannot be started
    // leaves a handle whose requests go nowhere.
    static MidiInputThread start(const std::vector<std::string>& midi_input,
                                 const std::optional<std::string>& midi_channel, std::size_t port_count,
                                 std::shared_ptr<MidiEventQueue> queue, MidiThreadOptions options = {});

    MidiInputThread(MidiInputThread&&) noexcept = default;
    MidiInputThread& operator=(MidiInputThread&& other) noexcept;
    MidiInputThread(const MidiInputThread&) = delete;
    MidiInputThread& operator=(const MidiInputThread&) = delete;
    ~MidiInputThread();

    // [main-thread]
    const MidiController& controller() const noexcept { return controller_; }

private:
    MidiInputThread(std::shared_ptr<std::atomic<bool>> stop, MidiController controller)
        : stop_(std::move(stop)), controller_(std::move(controller)) {}

    std::shared_ptr<std::atomic<bool>> stop_;
    MidiController controller_;
};

namespace midi {

// What each connection's callback reaches.
struct CallbackContext {
    std::shared_ptr<MidiChannelCell> channel_filter;
    std::shared_ptr<MidiEventQueue> queue;
    std::uint8_t port = 0;
};

// [any-thread] Real-time safe: the MIDI layer calls it on its own thread at
// message rate. Turns one MIDI 1.0 channel-voice message that passes the filter
// into a MidiEvent and pushes it with overwrite; everything else (system messages,
// program changes, short messages, stray data bytes) is dropped. A note on with
// velocity 0 is queued as a note off. No lock, no allocation, no system call.
void midi_message_callback(void* context, double time_stamp, const std::uint8_t* bytes,
                           std::size_t size) noexcept;

// [any-thread] Stores one entry of the port names; a poisoned list or a port out
// of range drops the name.
void publish_port_name(MidiPortNames& names, std::uint8_t port, std::optional<std::string> name);

// [main-thread] The display names of the current sources in enumeration order,
// unreadable ones left out; empty when no client can be created.
std::vector<std::string> list_midi_devices(MidiLayer& layer);
std::vector<std::string> list_midi_devices();

// [main-thread] The --list-midi listing.
void list_midi(MidiLayer& layer, std::ostream& out);
void list_midi();

// [any-thread] Lower-cases the whole text (Unicode); bytes that are not UTF-8 are
// kept, so a name that is not UTF-8 still compares byte for byte.
std::string lower_case(std::string_view text);

// [any-thread] The source a wanted text binds to: the first whose name equals it
// byte for byte, else the first whose lower-cased name contains it lower-cased
// (an empty text takes the first named source). Unnamed sources never match.
const MidiSource* pick_source(const std::vector<MidiSource>& sources, std::string_view wanted);

}  // namespace midi

}  // namespace plarn::standalone
