/*
 * Turns route texts into routes, packs routes into single integers and back, and applies a route
 * when plug-in outputs are written to the device buffer. Parsing accepts only channels that code()
 * can represent, but whether the open device has such a channel is decided at write time, where a
 * missing one gives silence.
 */
#include "plarn/standalone/audio_routes.hpp"

#include <algorithm>
#include <string>

#include "plarn/utils/utf8.hpp"

namespace plarn::standalone {
namespace {

// Digits after an optional '+', read without overflow.
std::optional<std::uint64_t> read_number(std::string_view text) {
    text = utf8::trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying: after 1844674407370955161 a final 5 still fits and gives
        // UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<ChannelRoute> ChannelRoute::parse(std::string_view text) {
    std::string t(utf8::trim_white_space(text));
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (t == "all" || t == "direct") return direct();

    const std::string_view view(t);
    const std::size_t dash = view.find('-');
    if (dash != std::string_view::npos) {
        const auto left = read_number(view.substr(0, dash));
        const auto right = read_number(view.substr(dash + 1));
        // The pair must be adjacent and ascending: "3-4" passes, "3-5" and "4-3" do not.
        // UINT64_MAX is ruled out before the addition, which would wrap to 0.
        if (!left || !right || *left == 0 || *left == UINT64_MAX || *right != *left + 1) return std::nullopt;
        if (*left - 1 > kMaxStereoChannel) return std::nullopt;
        return stereo(*left - 1);
    }
    const auto n = read_number(view);
    if (!n || *n == 0 || *n - 1 > kMaxMonoChannel) return std::nullopt;
    return mono(*n - 1);
}

std::uint64_t ChannelRoute::code() const noexcept {
    switch (kind) {
        case Kind::Direct: return 0;
        // Stereo codes are odd and Mono codes even, saturated ones included: Stereo(2) is 5 and
        // Mono(2) is 6.
        case Kind::Stereo: return channel > kMaxStereoChannel ? UINT64_MAX : 2 * channel + 1;
        case Kind::Mono: return channel > kMaxMonoChannel ? UINT64_MAX - 1 : 2 * channel + 2;
    }
    return 0;
}

ChannelRoute ChannelRoute::decode(std::uint64_t code) noexcept {
    // Zero goes first because it is even and would wrap in the Mono formula.
    if (code == 0) return direct();
    if (code % 2 == 1) return stereo((code - 1) / 2);
    return mono((code - 2) / 2);
}

namespace audio {

void write_output_to_device(float* b, std::size_t len, std::size_t w, std::size_t frames,
                            std::span<const std::vector<float>> outputs, bool enabled,
                            ChannelRoute route) noexcept {
    const std::size_t m = outputs.size();
    if (!enabled || m == 0 || w == 0) {
        std::fill(b, b + len, 0.0f);
        return;
    }
    // Limited by the shortest of the request, the buffer and each output, so no index below leaves
    // its range: 1024 samples at two channels allow 512 frames.
    std::size_t n = std::min(frames, len / w);
    for (const auto& o : outputs) n = std::min(n, o.size());

    switch (route.kind) {
        case ChannelRoute::Kind::Direct:
            // Frames the plug-in did not produce stay silent rather than stale.
            std::fill(b + n * w, b + len, 0.0f);
            for (std::size_t i = 0; i < n; ++i) {
                // Device channels past the last output repeat it, so one output fills both sides
                // of a stereo device. Outputs beyond the device's width are dropped.
                for (std::size_t j = 0; j < w; ++j) b[i * w + j] = outputs[std::min(j, m - 1)][i];
            }
            return;
        case ChannelRoute::Kind::Stereo: {
            std::fill(b, b + len, 0.0f);
            const std::uint64_t a = route.channel;
            if (a >= w) return;
            // With a single output, or a route starting on the last device channel, only the first
            // output is written.
            const bool pair = m >= 2 && a + 1 < w;
            for (std::size_t i = 0; i < n; ++i) {
                b[i * w + a] = outputs[0][i];
                if (pair) b[i * w + a + 1] = outputs[1][i];
            }
            return;
        }
        case ChannelRoute::Kind::Mono: {
            std::fill(b, b + len, 0.0f);
            const std::uint64_t a = route.channel;
            if (a >= w) return;
            for (std::size_t i = 0; i < n; ++i) {
                // Sums the first two outputs without scaling, so 0.5 and 0.25 give 0.75; further
                // outputs are not heard.
                b[i * w + a] = m == 1 ? outputs[0][i] : outputs[0][i] + outputs[1][i];
            }
            return;
        }
    }
}

}  // namespace audio
}  // namespace plarn::standalone
