#pragma once
// Channel routes: which device channels feed the plug-in's inputs and which
// device channels its outputs reach. The route cells shared between threads hold
// a route as one 64-bit code: Direct 0, Stereo(n) 2n + 1, Mono(n) 2n + 2; the
// menus use the same codes as item tags.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plarn::standalone {

struct ChannelRoute {
    enum class Kind : std::uint8_t { Direct, Stereo, Mono };

    Kind kind = Kind::Direct;
    // 0-based first device channel (Stereo) or the one device channel (Mono).
    std::uint64_t channel = 0;

    static constexpr ChannelRoute direct() noexcept { return {Kind::Direct, 0}; }
    static constexpr ChannelRoute stereo(std::uint64_t first) noexcept { return {Kind::Stereo, first}; }
    static constexpr ChannelRoute mono(std::uint64_t one) noexcept { return {Kind::Mono, one}; }

    // Channels above these have no code; parse refuses them.
    static constexpr std::uint64_t kMaxStereoChannel = (UINT64_MAX - 1) / 2;
    static constexpr std::uint64_t kMaxMonoChannel = (UINT64_MAX - 2) / 2;

    // [any-thread] Texts are 1-based: "direct" or "all", "3" (Mono(2)), "3-4"
    // (Stereo(2)); blanks around the text and around either number are allowed.
    // None for anything else, including a number whose code would not fit.
    static std::optional<ChannelRoute> parse(std::string_view text);

    // [any-thread] The route of a channel beyond kMax*Channel is not encodable;
    // code() saturates it, which decodes to a route no device has.
    std::uint64_t code() const noexcept;
    // [any-thread] Every code decodes to a route.
    static ChannelRoute decode(std::uint64_t code) noexcept;

    friend bool operator==(const ChannelRoute&, const ChannelRoute&) = default;
};

namespace audio {

// [audio-thread] Interleaves the plug-in's outputs into the device buffer `b` of
// `len` samples and `w` channels. A disabled output, or no outputs, is silence.
// Allocates nothing, locks nothing.
void write_output_to_device(float* b, std::size_t len, std::size_t w, std::size_t frames,
                            std::span<const std::vector<float>> outputs, bool enabled,
                            ChannelRoute route) noexcept;

}  // namespace audio
}  // namespace plarn::standalone
