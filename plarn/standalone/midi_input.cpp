/*
 * Binds each plug-in MIDI input port to a source and turns that source's messages into queued
 * events. A detached thread checks its ports, then waits for a request or a timeout and checks
 * again, so a vanished source and a new choice go through the same disconnect-then-connect step.
 * Messages bypass that thread: each connection's callback applies the channel filter and pushes
 * straight into the shared queue. Requests travel to the thread through a counted, mutex-guarded
 * channel, and connected names come back through a locked list. Stopping relies on both an atomic
 * flag and the loss of the last request sender.
 */
#include "plarn/standalone/midi_input.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "plarn/utils/utf8.hpp"

namespace plarn::standalone {

namespace {

// Ports are numbered by a std::uint8_t, 0 to 255, so 256 is the most that can be told apart.
constexpr std::size_t kMaxPorts = 256;
constexpr const char* kThreadName = "plarn-standalone-midi";
constexpr const char* kProbeClientName = "plarn-standalone-probe";
constexpr const char* kConnectClientName = "plarn-standalone";
constexpr const char* kEnumClientName = "plarn-standalone-enum";
constexpr const char* kInputPortName = "plarn-standalone-in";
constexpr const char* kUnnamed = "<unnamed>";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only the name is folded here; the caller must pass the wanted text already lower-cased, or
// capitals in it would never match. An empty wanted text is found in every name.
bool contains_folded(std::string_view name, std::string_view wanted_lower) {
    return midi::lower_case(name).find(wanted_lower) != std::string::npos;
}

void name_this_thread() {
    // The kernel keeps 15 bytes of a thread name.
    char kernel_name[16] = {};
    // Copies a fixed 15 bytes, leaving the last byte zero as terminator, so the thread shows as
    // "plarn-standalon". kThreadName must stay at least 15 characters long or this would read past
    // its end; passing the full name would make pthread_setname_np fail.
    std::memcpy(kernel_name, kThreadName, sizeof kernel_name - 1);
    pthread_setname_np(pthread_self(), kernel_name);
}

// One plug-in MIDI input port as the thread keeps it.
struct PortSlot {
    std::uint8_t port = 0;
    // What the user asked for, kept while the source is absent so that later passes can retry;
    // none leaves the port unbound.
    std::optional<std::string> wanted;
    // The name found at connect time, which later listings are compared with; empty while
    // disconnected.
    std::string connected_name;
    // The callback's context must outlive the connection that calls it.
    std::unique_ptr<midi::CallbackContext> context;
    std::unique_ptr<midi::MidiConnection> connection;
};

// Everything the thread uses, owned or co-owned, because the detached thread can outlive both the
// call that started it and the handle.
struct ThreadShares {
    std::vector<std::string> midi_input;
    std::size_t ports = 1;
    midi::RequestChannel::Receiver receiver;
    std::shared_ptr<MidiEventQueue> queue;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<MidiPortNames> port_names;
    std::shared_ptr<MidiChannelCell> channel_filter;
    std::shared_ptr<midi::MidiLayer> layer;
    std::chrono::milliseconds recheck;
    bool verbose = false;
};

class MidiThread {
public:
    explicit MidiThread(ThreadShares shares) : s_(std::move(shares)) {
        slots_.resize(s_.ports);
        for (std::size_t i = 0; i < s_.ports; ++i) {
            slots_[i].port = static_cast<std::uint8_t>(i);
            // Ports beyond the given device list start with no wanted text and stay unbound until
            // a request names one.
            if (i < s_.midi_input.size()) slots_[i].wanted = s_.midi_input[i];
        }
    }

    // Each connection closes before its context is freed, since the layer may be calling the
    // callback until the connection's destructor returns.
    ~MidiThread() {
        for (PortSlot& slot : slots_) {
            slot.connection.reset();
            slot.context.reset();
        }
    }

    void run() {
        while (!s_.stop->load(std::memory_order_acquire)) {
            // Checking before the first wait binds the ports named at start-up at once instead of
            // one interval later.
            for (PortSlot& slot : slots_) check(slot);
            // A pass can take a while as it opens clients, so the flag is read again to avoid
            // starting another wait after a stop.
            if (s_.stop->load(std::memory_order_acquire)) return;
            MidiPortRequest request;
            // One request is taken per pass. The next loop applies it immediately, and further
            // queued requests return from this wait without delay.
            const auto wait = s_.receiver.receive_for(s_.recheck, request);
            if (wait == midi::RequestChannel::Wait::Disconnected) return;
            // A timeout falls through to a plain re-check, and a request for a port that does not
            // exist is ignored.
            if (wait == midi::RequestChannel::Wait::Request && request.port < slots_.size()) {
                slots_[request.port].wanted = std::move(request.device);
            }
        }
    }

private:
    void check(PortSlot& slot) {
        if (slot.connection) {
            if (!still_wanted(slot)) disconnect(slot);
        }
        // Tested again after a possible disconnect, so a port given a new device switches within
        // the same pass. A failed attempt leaves the slot empty and the next pass tries again.
        if (!slot.connection && slot.wanted) connect(slot);
    }

    bool still_wanted(const PortSlot& slot) {
        if (!slot.wanted) return false;
        // A fresh client is opened for each probe, so the listing is current. If none can be
        // created, the source counts as gone and the caller disconnects.
        const auto probe = s_.layer->create_client(kProbeClientName);
        if (!probe) return false;
        bool present = false;
        for (const midi::MidiSource& source : probe->sources()) {
            if (source.name && *source.name == slot.connected_name) {
                present = true;
                break;
            }
        }
        // The source must still be listed and also match the present text, which a request may
        // have changed: "USB Keys" still satisfies "keys" but not "pads".
        return present && contains_folded(slot.connected_name, midi::lower_case(*slot.wanted));
    }

    void disconnect(PortSlot& slot) {
        if (s_.verbose && !slot.connected_name.empty()) {
            std::fprintf(stderr, "MIDI input (port %u): disconnected from %s\n", unsigned{slot.port},
                         slot.connected_name.c_str());
        }
        slot.connection.reset();
        slot.context.reset();
        slot.connected_name.clear();
        midi::publish_port_name(*s_.port_names, slot.port, std::nullopt);
    }

    // Each early return leaves the slot unconnected and its wanted text untouched, which is what
    // makes the retry on the next pass work. The client lives only for this call; the connection
    // is kept without it.
    void connect(PortSlot& slot) {
        const auto client = s_.layer->create_client(kConnectClientName);
        if (!client) return;
        const std::vector<midi::MidiSource> sources = client->sources();
        // Points into sources, so that vector must stay alive and unchanged until the connection
        // is made.
        const midi::MidiSource* picked = midi::pick_source(sources, *slot.wanted);
        if (picked == nullptr) return;
        std::string name = client->source_name(picked->index).value_or(kUnnamed);

        // Created first because messages may arrive as soon as the connection opens. Declared
        // before the connection, it is also destroyed after it on an early exit.
        auto context = std::make_unique<midi::CallbackContext>(
            midi::CallbackContext{s_.channel_filter, s_.queue, slot.port});
        auto connection = client->connect(*picked, kInputPortName, &midi::midi_message_callback, context.get());
        if (!connection) return;
        if (s_.verbose) {
            std::fprintf(stderr, "MIDI input (port %u): %s\n", unsigned{slot.port}, name.c_str());
        }
        // Moving the unique_ptr does not move the object, so the pointer already given to the
        // callback stays valid.
        slot.context = std::move(context);
        slot.connection = std::move(connection);
        slot.connected_name = name;
        midi::publish_port_name(*s_.port_names, slot.port, std::move(name));
    }

    ThreadShares s_;
    std::vector<PortSlot> slots_;
};

}  // namespace

std::optional<MidiChannel> MidiChannel::parse(std::string_view text) {
    const std::string lowered = midi::lower_case(utf8::trim_white_space(text));
    if (lowered.empty()) return std::nullopt;
    if (lowered == "all" || lowered == "omni") return MidiChannel{};
    std::string_view digits = lowered;
    // One leading plus sign is dropped; a second one fails the digit test. The view points into
    // lowered, which must outlive it.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (!ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping above 255 keeps the sum from overflowing however long the text is, while
        // leading zeros still pass: "+016" gives 16, stored as channel 15.
        if (value > 255) return std::nullopt;
    }
    if (value < 1 || value > 16) return std::nullopt;
    return MidiChannel{false, static_cast<std::uint8_t>(value - 1)};
}

MidiEvent MidiEvent::from_event(const Event& event, std::uint8_t port) noexcept {
    MidiEvent out;
    std::memcpy(out.body.data(), event.bytes().data(), Event::kBodySize);
    out.port = port;
    return out;
}

// The body fills the leading bytes of a zeroed event; offset and port are then set explicitly,
// since neither is taken from the body.
Event MidiEvent::to_event(std::uint32_t sample_offset) const noexcept {
    std::array<std::uint8_t, Event::kSize> bytes{};
    std::memcpy(bytes.data(), body.data(), Event::kBodySize);
    Event event = Event::from_bytes(bytes.data());
    event.set_sample_offset(sample_offset);
    event.set_port(port);
    return event;
}

std::shared_ptr<MidiEventQueue> make_midi_event_queue() {
    return std::make_shared<MidiEventQueue>(kMidiQueueCapacity);
}

namespace midi {

RequestChannel::Ends RequestChannel::open() {
    auto channel = std::make_shared<RequestChannel>();
    // The sender is built first and raises the count to 1. At a count of 0, a receiver with
    // nothing queued would report the channel disconnected.
    return Ends{Sender(channel), Receiver(channel)};
}

RequestChannel::Sender::Sender(std::shared_ptr<RequestChannel> channel) : channel_(std::move(channel)) {
    const std::lock_guard lock(channel_->mutex_);
    ++channel_->senders_;
}

RequestChannel::Sender::Sender(const Sender& other) : channel_(other.channel_) {
    // Copying a moved-from sender gives another empty one, which is not counted.
    if (!channel_) return;
    const std::lock_guard lock(channel_->mutex_);
    ++channel_->senders_;
}

RequestChannel::Sender& RequestChannel::Sender::operator=(const Sender& other) {
    if (this != &other) {
        // The copy is counted before the old channel is released. When both senders share one
        // channel the count goes from 2 to 3 and back to 2, never dipping to a false disconnect.
        Sender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The count stays as it is: ownership passes over, and the emptied sender releases nothing.
RequestChannel::Sender::Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}

RequestChannel::Sender& RequestChannel::Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

RequestChannel::Sender::~Sender() { release(); }

void RequestChannel::Sender::release() noexcept {
    if (!channel_) return;
    {
        const std::lock_guard lock(channel_->mutex_);
        --channel_->senders_;
    }
    // Wakes the receiver so that it notices a count of 0 without waiting out its timeout. This
    // must come before the reset, which may destroy the channel together with its condition
    // variable.
    channel_->ready_.notify_all();
    channel_.reset();
}

bool RequestChannel::Sender::send(MidiPortRequest request) const {
    if (!channel_) return false;
    {
        const std::lock_guard lock(channel_->mutex_);
        // Tested under the lock that the receiver's destructor takes, so no request can be queued
        // after that destructor has cleared the queue.
        if (!channel_->receiver_alive_) return false;
        channel_->queue_.push_back(std::move(request));
    }
    channel_->ready_.notify_all();
    return true;
}

RequestChannel::Receiver::~Receiver() {
    if (!channel_) return;
    const std::lock_guard lock(channel_->mutex_);
    channel_->receiver_alive_ = false;
    channel_->queue_.clear();
}

// The receiver must not be moved-from, as its channel is dereferenced unchecked.
RequestChannel::Wait RequestChannel::Receiver::receive_for(std::chrono::milliseconds timeout,
                                                           MidiPortRequest& out) {
    RequestChannel& ch = *channel_;
    std::unique_lock lock(ch.mutex_);
    const bool woke = ch.ready_.wait_for(lock, timeout, [&] { return !ch.queue_.empty() || ch.senders_ == 0; });
    // The queue is looked at before the sender count, so requests sent just before the last sender
    // went are still delivered. With an empty queue, a true result can only mean that no sender is
    // left.
    if (!ch.queue_.empty()) {
        out = std::move(ch.queue_.front());
        ch.queue_.pop_front();
        return Wait::Request;
    }
    return woke ? Wait::Disconnected : Wait::TimedOut;
}

void midi_message_callback(void* context, double, const std::uint8_t* bytes, std::size_t size) noexcept {
    if (context == nullptr || bytes == nullptr || size == 0) return;
    const auto& ctx = *static_cast<const CallbackContext*>(context);
    const std::uint8_t status = bytes[0];
    // Below 0x80 is a data byte without its status, and from 0xF0 up are system messages, which
    // carry no channel.
    if (status < 0x80 || status >= 0xF0) return;
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    // Relaxed order is enough because the byte stands alone and publishes no other data; a change
    // takes effect from some following message.
    const std::uint8_t filter = ctx.channel_filter->load(std::memory_order_relaxed);
    if (filter != MidiChannel::kOmniCell && filter != channel) return;

    Event event;
    switch (status & 0xF0) {
        case 0x80:
            if (size < 3) return;
            event = Event::note_off(NoteData{0, channel, bytes[1], bytes[2]});
            break;
        case 0x90:
            if (size < 3) return;
            event = bytes[2] == 0 ? Event::note_off(NoteData{0, channel, bytes[1], 0})
                                  : Event::note_on(NoteData{0, channel, bytes[1], bytes[2]});
            break;
        case 0xA0:
            if (size < 3) return;
            event = Event::poly_pressure(NoteData{0, channel, bytes[1], bytes[2]});
            break;
        case 0xB0:
            if (size < 3) return;
            event = Event::control_change(ControlChangeData{0, channel, bytes[1], bytes[2]});
            break;
        case 0xD0:
            if (size < 2) return;
            event = Event::channel_pressure(ChannelPressureData{0, channel, bytes[1]});
            break;
        case 0xE0: {
            if (size < 3) return;
            // Joins two 7-bit halves, low half first in the message: bytes 0x00 and 0x40 give 64 *
            // 128 + 0 = 8192, the centre of the 0 to 16383 range.
            const auto value = static_cast<std::uint16_t>((bytes[2] & 0x7F) * 128 + (bytes[1] & 0x7F));
            event = Event::pitch_bend(PitchBendData{value, 0, channel});
            break;
        }
        default:  // 0xC0: program changes are not forwarded
            return;
    }
    (void)ctx.queue->force_push(MidiEvent::from_event(event, ctx.port));
}

void publish_port_name(MidiPortNames& names, std::uint8_t port, std::optional<std::string> name) {
    auto guard = names.lock();
    if (guard.poisoned() || port >= guard->size()) return;
    (*guard)[port] = std::move(name);
}

std::vector<std::string> list_midi_devices(MidiLayer& layer) {
    std::vector<std::string> names;
    const auto client = layer.create_client(kEnumClientName);
    if (!client) return names;
    for (MidiSource& source : client->sources()) {
        if (source.name) names.push_back(std::move(*source.name));
    }
    return names;
}

std::vector<std::string> list_midi_devices() { return list_midi_devices(*system_midi_layer()); }

void list_midi(MidiLayer& layer, std::ostream& out) {
    const std::vector<std::string> names = list_midi_devices(layer);
    out << "MIDI inputs\n";
    if (names.empty()) out << "  (none)\n";
    for (const std::string& name : names) out << "  " << name << '\n';
    out.flush();
}

void list_midi() { list_midi(*system_midi_layer(), std::cout); }

std::string lower_case(std::string_view text) { return utf8::lower_case(text); }

// The result points into the caller's vector. The exact pass runs over all sources first, so with
// "Keys Mini" listed before "Keys", the text "Keys" picks the second.
const MidiSource* pick_source(const std::vector<MidiSource>& sources, std::string_view wanted) {
    for (const MidiSource& source : sources) {
        if (source.name && *source.name == wanted) return &source;
    }
    const std::string wanted_lower = lower_case(wanted);
    for (const MidiSource& source : sources) {
        if (source.name && contains_folded(*source.name, wanted_lower)) return &source;
    }
    return nullptr;
}

}  // namespace midi

std::optional<std::string> MidiController::current_name_on(std::uint8_t port) const {
    if (!port_names) return std::nullopt;
    auto guard = port_names->lock();
    if (guard.poisoned() || port >= guard->size()) return std::nullopt;
    // The name is copied while the lock is held, so the caller keeps a valid string even if the
    // MIDI thread replaces the entry.
    return (*guard)[port];
}

MidiInputThread MidiInputThread::start(const std::vector<std::string>& midi_input,
                                       const std::optional<std::string>& midi_channel, std::size_t port_count,
                                       std::shared_ptr<MidiEventQueue> queue, MidiThreadOptions options) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Clamped here, before the name list and the slots are sized, so both have the same length: 0
    // becomes 1 and 300 becomes 256.
    const std::size_t ports = port_count < 1 ? 1 : (port_count > kMaxPorts ? kMaxPorts : port_count);
    auto port_names = std::make_shared<MidiPortNames>(ports);

    std::uint8_t filter = MidiChannel::kOmniCell;
    if (midi_channel) {
        if (const auto parsed = MidiChannel::parse(*midi_channel)) filter = parsed->cell_value();
    }
    auto channel_filter = std::make_shared<MidiChannelCell>(filter);

    midi::RequestChannel::Ends ends = midi::RequestChannel::open();

    if (midi_input.size() > ports) {
        std::fprintf(stderr,
                     "(--midi-input: %zu devices given but the plugin has %zu MIDI input port(s); "
                     "ignoring the extra device(s))\n",
                     midi_input.size(), ports);
    }

    // Takes copies of the shared pointers, so it has to be built before the thread's shares move
    // the originals away.
    MidiController controller{std::move(ends.sender), port_names, channel_filter, ports};

    ThreadShares shares{midi_input,
                        ports,
                        std::move(ends.receiver),
                        std::move(queue),
                        stop,
                        std::move(port_names),
                        std::move(channel_filter),
                        options.layer ? std::move(options.layer) : midi::system_midi_layer(),
                        options.recheck,
                        options.verbose};
    try {
        // Held by a shared pointer that the thread's lambda copies. The thread drops its copy
        // after the loop, closing the connections before it ends.
        auto body = std::make_shared<MidiThread>(std::move(shares));
        std::thread([body]() mutable {
            name_this_thread();
            body->run();
            body.reset();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the shares die here, so requests report a closed channel.
    }
    return MidiInputThread(std::move(stop), std::move(controller));
}

MidiInputThread& MidiInputThread::operator=(MidiInputThread&& other) noexcept {
    if (this != &other) {
        // The old thread is told to stop before its flag and sender are replaced, since afterwards
        // this handle could no longer reach it.
        if (stop_) stop_->store(true, std::memory_order_release);
        stop_ = std::move(other.stop_);
        controller_ = std::move(other.controller_);
    }
    return *this;
}

MidiInputThread::~MidiInputThread() {
    // A moved-from handle has no flag to set. The controller is destroyed after this store, and if
    // its sender was the last one, that wakes the thread at once; otherwise the thread sees the
    // flag at its next wake-up.
    if (stop_) stop_->store(true, std::memory_order_release);
}

}  // namespace plarn::standalone
