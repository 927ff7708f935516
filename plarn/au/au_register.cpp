/*
 * Turns a product's version text and its list of bus layouts into the packed and counted values
 * that an Audio Unit descriptor carries. The header's au_register asks count_aux_inputs whether to
 * refuse the product, and build_registration then takes the channel pairs and the version from the
 * other two functions. The functions work from their arguments alone and keep nothing between
 * calls.
 */
#include "plarn/au/au_register.hpp"

#include <charconv>

#include "plarn/utils/utf8.hpp"

namespace plarn::au {

namespace {

// A lone "+" or a minus sign yields nullopt, as does a value above 32 bits or trailing text such
// as "3b", since from_chars must consume the whole part.
std::optional<std::uint32_t> parse_part(std::string_view part) noexcept {
    part = utf8::trim_white_space(part);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

std::int16_t config_count(std::uint64_t channels) noexcept {
    return channels >= 0x8000 ? std::int16_t{0} : static_cast<std::int16_t>(channels);
}

std::uint64_t sidechain_of(const BusLayout& layout) noexcept {
    std::uint64_t width = 0;
    for (std::size_t i = 1; i < layout.inputs.size(); ++i) width += layout.inputs[i].channel_count();
    return width;
}

}  // namespace

std::uint32_t parse_version(std::string_view text) noexcept {
    std::string_view parts[3];
    std::size_t found = 0;
    std::string_view rest = text;
    for (; found < 3; ++found) {
        const std::size_t dot = rest.find('.');
        parts[found] = rest.substr(0, dot);
        if (dot == std::string_view::npos) {
            ++found;
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    const std::uint32_t major = found > 0 ? parse_part(parts[0]).value_or(1) : 1;
    const std::uint32_t minor = found > 1 ? parse_part(parts[1]).value_or(0) : 0;
    const std::uint32_t patch = found > 2 ? parse_part(parts[2]).value_or(0) : 0;
    // "1.2.3" gives 0x00010203. A minor of 300 keeps only its low byte, 44, so it cannot spill
    // into the major.
    return (major << 16) | ((minor & 0xFFu) << 8) | (patch & 0xFFu);
}

std::uint32_t count_aux_inputs(const std::vector<BusLayout>& layouts) noexcept {
    std::size_t most = 0;
    for (const BusLayout& layout : layouts) {
        if (layout.inputs.size() > 1) most = std::max(most, layout.inputs.size() - 1);
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(most, 0xFFFFFFFFu));
}

ChannelConfigs supported_channel_configs(const std::vector<BusLayout>& layouts) {
    ChannelConfigs configs;
    if (layouts.empty()) return configs;
    const std::uint64_t width = sidechain_of(layouts.front());
    configs.sidechain_width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, 0xFFFFFFFFu));
    for (const BusLayout& layout : layouts) {
        if (sidechain_of(layout) != width) {
            ++configs.dropped;
            continue;
        }
        // Both lists grow together, so index i is the same layout in each and build_registration
        // can take its single count from the inputs.
        configs.inputs.push_back(config_count(layout.main_input_channels()));
        configs.outputs.push_back(config_count(layout.output_channels()));
    }
    return configs;
}

}  // namespace plarn::au
