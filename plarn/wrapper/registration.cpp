/*
 * Assembles the text of two registration messages and returns it without a newline, leaving the
 * printing to the caller.
 */
#include "plarn/wrapper/registration.hpp"

namespace plarn::wrapper {

std::string empty_layouts_line(std::string_view label, std::string_view type_name) {
    // Built with append, which takes a string_view directly where operator+ on a string may not.
    std::string line = "[plarn ";
    line.append(label);
    line.append("] ");
    line.append(type_name);
    line.append("::bus_layouts() returned an empty list - plugin will not register. Plugins with no audio I/O "
                "(e.g. aumi MIDI-effects) should return ");
    line.append(kEmptyLayoutNotation);
    line.append(" explicitly.");
    return line;
}

std::string midi_ports_line(std::string_view label, std::uint32_t count, std::string_view direction) {
    std::string line = "[plarn ";
    line.append(label);
    line.append("] plugin declares ");
    // The count is printed as given, even 0 or 1; the caller decides when the warning applies.
    line.append(std::to_string(count));
    line.append(" MIDI ");
    line.append(direction);
    line.append(" ports, but ");
    line.append(label);
    line.append(" carries one - routing all ");
    line.append(direction);
    line.append(" MIDI to port 0.");
    return line;
}

}  // namespace plarn::wrapper
