#pragma once
// A programming error in a declaration (duplicate ids, an impossible range, an
// invalid default). It unwinds to the guard at the host's entry point, which
// prints the fixed panic line and answers with a neutral result.
#include <stdexcept>
#include <string>

namespace plarn {

class Fatal : public std::runtime_error {
public:
    explicit Fatal(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace plarn
