#include "plugins/parvolent/dsp/meter_runs.hpp"

#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

// The four-lane vectors stay inside each function.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine {

PLARN_TARGET_CLONES void meter_batch(MeterBank& channels, const double (*batch)[2 * kGroupOutput],
                                     std::size_t rows, const MeterBallistics& b) noexcept {
    constexpr std::size_t kStride = 2 * kGroupOutput;
    static_assert(kStride % 4 == 0);
    for (std::size_t c = 0; c < kStride; c += 4) channels.update_four(c, &batch[0][c], kStride, rows, b);
}

PLARN_TARGET_CLONES void meter_output(MeterBank& channels, const double* out0, std::span<const double> out1,
                                      std::size_t frames, const MeterBallistics& b) noexcept {
    if (out1.size() >= frames) {
        channels.update_pair(2 * kGroupOutput, out0, out1.data(), frames, b);
        return;
    }
    MeterChannel left = channels.channel(2 * kGroupOutput);
    MeterChannel right = channels.channel(2 * kGroupOutput + 1);
    for (std::size_t i = 0; i < frames; ++i) {
        left.update(out0[i], b);
        right.update(i < out1.size() ? out1[i] : out0[i], b);
    }
    channels.set_channel(2 * kGroupOutput, left);
    channels.set_channel(2 * kGroupOutput + 1, right);
}

// The values are read where they lie instead of copied into the batch per host
// sample first. The batch's earlier rows go first, so that every channel still takes
// its samples in order.
PLARN_TARGET_CLONES void meter_run_in_place(MeterBank& channels, const double (*batch)[2 * kGroupOutput],
                                            std::size_t first, std::size_t hosts, const staged::StagedValues& st,
                                            const double (*down)[2], std::size_t factor,
                                            const MeterBallistics& b) noexcept {
    using fast::Double2;
    using fast::Double4;
    constexpr std::size_t kStride = 2 * kGroupOutput;
    for (std::size_t c = 0; c < kStride && first != 0; c += 4)
        channels.update_four(c, &batch[0][c], kStride, first, b);
    channels.update_four(2 * kGroupInput, &batch[first][2 * kGroupInput], kStride, hosts, b);
    const std::size_t last = factor - 1;
    channels.update_four_rows(2 * kGroupDry, hosts, b, [&](std::size_t h, Double4& v) __attribute__((always_inline)) {
        const std::size_t k = h * factor + last;
        v = __builtin_shufflevector(st.band.v[k], st.f.v[k], 0, 1, 2, 3);
    });
    channels.update_four_rows(2 * kGroupWet, hosts, b, [&](std::size_t h, Double4& v) __attribute__((always_inline)) {
        const std::size_t k = h * factor + last;
        // 0.5 (left + right) and left - right in lane 0 of a sum and a difference
        // against the swapped pair, the same operations in the same order.
        Double2 lr;
        __builtin_memcpy(&lr, down[k], sizeof lr);
        const Double2 rl = __builtin_shufflevector(lr, lr, 1, 0);
        const Double2 sd = __builtin_shufflevector(Double2(0.5 * (lr + rl)), Double2(lr - rl), 0, 2);
        v = __builtin_shufflevector(st.wet.v[k], sd, 0, 1, 2, 3);
    });
}

}  // namespace parvolent::engine
