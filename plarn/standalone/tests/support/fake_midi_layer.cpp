/*
 * Simulates MIDI sources, clients and connections in one State that the layer, its clients and its
 * connections own jointly, so any of them may outlive the others. A test adds sources, the code
 * under test goes through create_client and connect, and send then calls the stored callbacks
 * directly on the test's thread. One non-recursive mutex guards all of State. Since send holds it
 * while callbacks run, a callback must not call back into the layer or a client, nor destroy a
 * connection.
 */
#include "fake_midi_layer.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace plarn::standalone::testing {

struct FakeMidiLayer::State {
    struct Source {
        std::optional<std::string> name;
    };
    struct Connection {
        // The address of the owning FakeConnection, used only for comparison when that connection
        // removes its entry.
        const void* key;
        std::string source;
        std::string port;
        midi::MessageCallback callback;
        void* context;
    };

    mutable std::mutex mutex;
    std::vector<Source> sources;
    std::vector<std::string> clients;
    std::vector<Connection> open;
    bool fail_clients = false;
    bool fail_connects = false;
};

namespace {

// Owning this object is what keeps a connection open: its destructor removes the matching entry
// from State. Once the destructor has returned, send can no longer reach the callback, so the
// context may then be freed.
class FakeConnection final : public midi::MidiConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeMidiLayer::State> state) : state_(std::move(state)) {}
    ~FakeConnection() override {
        const std::lock_guard lock(state_->mutex);
        auto& open = state_->open;
        open.erase(std::remove_if(open.begin(), open.end(), [&](const auto& c) { return c.key == this; }),
                   open.end());
    }

private:
    std::shared_ptr<FakeMidiLayer::State> state_;
};

class FakeClient final : public midi::MidiClient {
public:
    explicit FakeClient(std::shared_ptr<FakeMidiLayer::State> state) : state_(std::move(state)) {}

    std::vector<midi::MidiSource> sources() override {
        const std::lock_guard lock(state_->mutex);
        std::vector<midi::MidiSource> out;
        // The index is the position at this moment; removing a source shifts the later ones down.
        for (std::size_t i = 0; i < state_->sources.size(); ++i) out.push_back({i, state_->sources[i].name});
        return out;
    }

    std::optional<std::string> source_name(std::size_t index) override {
        const std::lock_guard lock(state_->mutex);
        // None can mean either an index past the end or a source without a name; the caller cannot
        // tell which.
        if (index >= state_->sources.size()) return std::nullopt;
        return state_->sources[index].name;
    }

    std::unique_ptr<midi::MidiConnection> connect(const midi::MidiSource& source, std::string_view port_name,
                                                  midi::MessageCallback callback, void* context) override {
        const std::lock_guard lock(state_->mutex);
        if (state_->fail_connects) return nullptr;
        const auto& sources = state_->sources;
        std::optional<std::string> found;
        // A named source is looked up by name and its index ignored, so a stale listing still
        // works: with A and B listed, B has index 1, and after A is removed B is still found at 0.
        // An unnamed source has only its index to go by, so it may reach a different source after
        // a removal.
        if (source.name) {
            for (const auto& s : sources) {
                if (s.name == source.name) found = s.name;
            }
        } else if (source.index < sources.size()) {
            found = sources[source.index].name.value_or("");
        }
        if (!found) return nullptr;
        auto connection = std::make_unique<FakeConnection>(state_);
        // Entry and connection are created under one lock, so send sees the connection complete or
        // not at all.
        state_->open.push_back({connection.get(), *found, std::string(port_name), callback, context});
        return connection;
    }

private:
    std::shared_ptr<FakeMidiLayer::State> state_;
};

}  // namespace

FakeMidiLayer::FakeMidiLayer() : state_(std::make_shared<State>()) {}

void FakeMidiLayer::add_source(std::string name) {
    const std::lock_guard lock(state_->mutex);
    state_->sources.push_back({std::move(name)});
}

void FakeMidiLayer::add_unnamed_source() {
    const std::lock_guard lock(state_->mutex);
    state_->sources.push_back({std::nullopt});
}

// Removes every source with this name; unnamed ones never match. Open connections stay, and send
// still delivers to them under the name recorded at connect time.
void FakeMidiLayer::remove_source(std::string_view name) {
    const std::lock_guard lock(state_->mutex);
    auto& sources = state_->sources;
    sources.erase(std::remove_if(sources.begin(), sources.end(), [&](const auto& s) { return s.name == name; }),
                  sources.end());
}

// Only later create_client calls are affected; clients already handed out go on working.
void FakeMidiLayer::fail_clients(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->fail_clients = fail;
}

void FakeMidiLayer::fail_connects(bool fail) {
    const std::lock_guard lock(state_->mutex);
    state_->fail_connects = fail;
}

std::vector<std::string> FakeMidiLayer::client_names() const {
    const std::lock_guard lock(state_->mutex);
    return state_->clients;
}

std::size_t FakeMidiLayer::open_connections() const {
    const std::lock_guard lock(state_->mutex);
    return state_->open.size();
}

std::vector<std::pair<std::string, std::string>> FakeMidiLayer::connections() const {
    const std::lock_guard lock(state_->mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : state_->open) out.emplace_back(c.source, c.port);
    return out;
}

std::size_t FakeMidiLayer::send(std::string_view source, const std::vector<std::uint8_t>& bytes) {
    // Held across the callbacks, so a connection being destroyed waits for them.
    const std::lock_guard lock(state_->mutex);
    std::size_t delivered = 0;
    for (const auto& c : state_->open) {
        // Matching uses the connection's recorded name and never consults the source list. Two
        // connections on one source each get the bytes and count as 2; an unknown name gives 0.
        if (c.source != source) continue;
        c.callback(c.context, 0.0, bytes.data(), bytes.size());
        ++delivered;
    }
    return delivered;
}

std::unique_ptr<midi::MidiClient> FakeMidiLayer::create_client(std::string_view name) {
    const std::lock_guard lock(state_->mutex);
    // The name is recorded before the failure check, so client_names() also shows refused attempts
    // and a test can count retries.
    state_->clients.emplace_back(name);
    if (state_->fail_clients) return nullptr;
    return std::make_unique<FakeClient>(state_);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and means that a zero timeout still tests it once. A slow `done` can stretch the wait past
    // the timeout, as it is never interrupted.
    return done();
}

}  // namespace plarn::standalone::testing
