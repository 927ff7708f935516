#pragma once
// Our own small interface over the machine's MIDI input, so that the standalone's
// MIDI code runs the same against the real layer (RtMidi: JACK MIDI or the ALSA
// sequencer) and against the fake one its tests use.
//
// Errors of the layer are never reported as such: a client that cannot be created
// or a source that cannot be connected answers null, an unreadable name answers
// none, and the caller retries later.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plarn::standalone::midi {

// Runs on the layer's own thread at message rate, with one whole message: it must
// not block, allocate or throw. The time stamp is the layer's and carries no
// meaning the standalone uses.
using MessageCallback = void (*)(void* context, double time_stamp, const std::uint8_t* bytes,
                                 std::size_t size) noexcept;

// One source as a listing saw it: its position in enumeration order and its
// display name, none when the name could not be read.
struct MidiSource {
    std::size_t index = 0;
    std::optional<std::string> name;
};

// An open connection from one source to one input port of ours. Destroying it
// closes the port; once the destructor returns, its callback is never called again.
class MidiConnection {
public:
    virtual ~MidiConnection() = default;
};

// An input client created under a name.
class MidiClient {
public:
    virtual ~MidiClient() = default;

    // [any-thread] The current sources, in enumeration order.
    virtual std::vector<MidiSource> sources() = 0;

    // [any-thread] The display name of the source at `index` now; none when it
    // cannot be read or the index is out of range.
    virtual std::optional<std::string> source_name(std::size_t index) = 0;

    // [any-thread] Connects the source to a new input port named `port_name`.
    // The source is found by its name when the listing read one (so a list that
    // shifted since the listing still connects the same device), else by index.
    // `callback` gets `context` with every message until the connection is
    // destroyed; the context must outlive it. Null when the connection failed.
    virtual std::unique_ptr<MidiConnection> connect(const MidiSource& source, std::string_view port_name,
                                                    MessageCallback callback, void* context) = 0;
};

class MidiLayer {
public:
    virtual ~MidiLayer() = default;

    // [any-thread] Null when the client cannot be created.
    virtual std::unique_ptr<MidiClient> create_client(std::string_view name) = 0;
};

// [main-thread] The machine's MIDI input through RtMidi, one per process. A client
// speaks JACK MIDI when a JACK server answers with at least one source, else the
// ALSA sequencer when there is one, else JACK (a server without sources yet). The
// first call, which must come before other threads read the environment, keeps
// JACK clients from starting a server and quiets libjack's and libasound's own
// error lines: the layer's failures are never reported.
std::shared_ptr<MidiLayer> system_midi_layer();

}  // namespace plarn::standalone::midi
