// The MIDI layer over RtMidi. Each client and each connection is its own RtMidiIn,
// as RtMidi binds one port to one object. RtMidi reports failures through an error
// callback (or throws without one), so every object gets a callback that only
// records the failure, and every call is guarded: nothing of RtMidi's escapes.
//
// The MIDI thread looks for sources once a second whether or not a JACK server or
// an ALSA sequencer is there, and the layer's failures are never reported. So the
// layer checks for each before RtMidi tries it (RtMidi prints its constructor's
// failures), and keeps libjack's and libasound's own error lines quiet.
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/standalone/midi_layer.hpp"

namespace plarn::standalone::midi {

namespace {

struct ErrorFlag {
    bool failed = false;
};

// Warnings count too: RtMidi's JACK side only warns when no server answers.
void record_error(RtMidiError::Type, const std::string&, void* user) {
    static_cast<ErrorFlag*>(user)->failed = true;
}

// An RtMidiIn with its error flag; the flag lives beside the object it watches.
struct Input {
    std::unique_ptr<ErrorFlag> errors = std::make_unique<ErrorFlag>();
    std::unique_ptr<RtMidiIn> in;

    static std::unique_ptr<Input> open(RtMidi::Api api, const std::string& client_name) {
        auto input = std::make_unique<Input>();
        try {
            input->in = std::make_unique<RtMidiIn>(api, client_name);
            input->in->setErrorCallback(&record_error, input->errors.get());
        } catch (const std::exception&) {
            return nullptr;
        }
        return input;
    }

    unsigned count() {
        try {
            return in->getPortCount();
        } catch (const std::exception&) {
            errors->failed = true;
            return 0;
        }
    }

    std::optional<std::string> name(unsigned index) {
        try {
            errors->failed = false;
            std::string name = in->getPortName(index);
            if (errors->failed || name.empty()) return std::nullopt;
            return name;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

class RtConnection final : public MidiConnection {
public:
    RtConnection(std::unique_ptr<Input> input, MessageCallback callback, void* context)
        : input_(std::move(input)), callback_(callback), context_(context) {}

    bool open(unsigned index, const std::string& port_name) {
        try {
            input_->errors->failed = false;
            input_->in->setCallback(&RtConnection::forward, this);
            input_->in->openPort(index, port_name);
            return !input_->errors->failed && input_->in->isPortOpen();
        } catch (const std::exception&) {
            return false;
        }
    }

    ~RtConnection() override {
        try {
            input_->in->cancelCallback();
            input_->in->closePort();
        } catch (const std::exception&) {
        }
    }

private:
    static void forward(double time_stamp, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<RtConnection*>(user);
        if (message == nullptr) return;
        self->callback_(self->context_, time_stamp, message->data(), message->size());
    }

    std::unique_ptr<Input> input_;
    MessageCallback callback_;
    void* context_;
};

class RtClient final : public MidiClient {
public:
    RtClient(RtMidi::Api api, std::string name, std::unique_ptr<Input> lister)
        : api_(api), name_(std::move(name)), lister_(std::move(lister)) {}

    std::vector<MidiSource> sources() override {
        std::vector<MidiSource> out;
        const unsigned count = lister_->count();
        out.reserve(count);
        for (unsigned i = 0; i < count; ++i) out.push_back(MidiSource{i, lister_->name(i)});
        return out;
    }

    std::optional<std::string> source_name(std::size_t index) override {
        if (index >= lister_->count()) return std::nullopt;
        return lister_->name(static_cast<unsigned>(index));
    }

    std::unique_ptr<MidiConnection> connect(const MidiSource& source, std::string_view port_name,
                                            MessageCallback callback, void* context) override {
        auto input = Input::open(api_, name_);
        if (!input) return nullptr;
        // The new object lists afresh; find the same device in its list.
        const unsigned count = input->count();
        std::optional<unsigned> index;
        if (source.name) {
            if (source.index < count && input->name(static_cast<unsigned>(source.index)) == source.name) {
                index = static_cast<unsigned>(source.index);
            }
            for (unsigned i = 0; !index && i < count; ++i) {
                if (input->name(i) == source.name) index = i;
            }
        } else if (source.index < count) {
            index = static_cast<unsigned>(source.index);
        }
        if (!index) return nullptr;
        auto connection = std::make_unique<RtConnection>(std::move(input), callback, context);
        if (!connection->open(*index, std::string(port_name))) return nullptr;
        return connection;
    }

private:
    RtMidi::Api api_;
    std::string name_;
    std::unique_ptr<Input> lister_;
};

void quiet_jack(const char*) {}

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

bool jack_server_answers() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("plarn-standalone-check", JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

bool alsa_sequencer_present() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api a : apis) {
        if (a == api) return true;
    }
    return false;
}

class RtLayer final : public MidiLayer {
public:
    RtLayer() {
        // A client that starts a JACK server of its own stalls for seconds; only a
        // running server is used.
        setenv("JACK_NO_START_SERVER", "1", 0);
        jack_set_error_function(&quiet_jack);
        jack_set_info_function(&quiet_jack);
        snd_lib_error_set_handler(&quiet_alsa);
    }

    std::unique_ptr<MidiClient> create_client(std::string_view name) override {
        const std::string client_name(name);
        // JACK first when a server answers with sources (CI, JACK desktops), then
        // the ALSA sequencer.
        std::unique_ptr<Input> jack;
        if (compiled(RtMidi::UNIX_JACK) && jack_server_answers()) {
            jack = Input::open(RtMidi::UNIX_JACK, client_name);
            if (jack) {
                jack->errors->failed = false;
                if (jack->count() > 0 && !jack->errors->failed) {
                    return std::make_unique<RtClient>(RtMidi::UNIX_JACK, client_name, std::move(jack));
                }
                if (jack->errors->failed) jack.reset();
            }
        }
        if (compiled(RtMidi::LINUX_ALSA) && alsa_sequencer_present()) {
            if (auto alsa = Input::open(RtMidi::LINUX_ALSA, client_name)) {
                return std::make_unique<RtClient>(RtMidi::LINUX_ALSA, client_name, std::move(alsa));
            }
        }
        if (jack) return std::make_unique<RtClient>(RtMidi::UNIX_JACK, client_name, std::move(jack));
        return nullptr;
    }
};

}  // namespace

// [main-thread] for the first call: it sets the environment.
std::shared_ptr<MidiLayer> system_midi_layer() {
    static const std::shared_ptr<MidiLayer> layer = std::make_shared<RtLayer>();
    return layer;
}

}  // namespace plarn::standalone::midi
