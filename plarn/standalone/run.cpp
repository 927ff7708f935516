/*
 * Formats the bus-layout listing and holds the error exits, whose callers never get control back.
 */
#include "plarn/standalone/run.hpp"

namespace plarn::standalone {

std::string bus_layout_listing(const std::vector<BusLayout>& layouts) {
    std::string out;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // A first layout with two channels each way gives "0: 2 in / 2 out".
        out += std::to_string(i) + ": " + std::to_string(layouts[i].input_channels()) + " in / " +
               std::to_string(layouts[i].output_channels()) + " out\n";
    }
    return out;
}

void exit_with_error(const std::string& text, int status) {
    print_error("Error: " + text + "\n");
    // std::exit does not run destructors of the callers' locals.
    std::exit(status);
}

void exit_missing_layer(const std::string& what) {
    exit_with_error("this build has no " + what + " layer yet, so there is nothing to list", 1);
}

}  // namespace plarn::standalone
