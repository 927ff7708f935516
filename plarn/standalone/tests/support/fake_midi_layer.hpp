#pragma once
// A MIDI layer in memory: sources come and go as a test says, clients and
// connections are recorded, and a test plays a message "from" a source into every
// connection on it. Safe to use from the test and the MIDI thread at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/standalone/midi_layer.hpp"

namespace plarn::standalone::testing {

class FakeMidiLayer final : public midi::MidiLayer {
public:
    FakeMidiLayer();

    // Sources in enumeration order; an unnamed source's name cannot be read.
    void add_source(std::string name);
    void add_unnamed_source();
    void remove_source(std::string_view name);

    // While set, creating a client (or connecting) fails.
    void fail_clients(bool fail);
    void fail_connects(bool fail);

    // Every client name created so far, in order.
    std::vector<std::string> client_names() const;
    std::size_t open_connections() const;
    // The source name and port name of every open connection.
    std::vector<std::pair<std::string, std::string>> connections() const;

    // Delivers the bytes to every connection on the named source; answers how many.
    std::size_t send(std::string_view source, const std::vector<std::uint8_t>& bytes);

    std::unique_ptr<midi::MidiClient> create_client(std::string_view name) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Polls `done` until it holds or `timeout` passes; answers its last value.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace plarn::standalone::testing
