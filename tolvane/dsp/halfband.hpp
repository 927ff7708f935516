#pragma once
// Polyphase IIR halfband oversampling: each stage doubles (or halves) the rate with two
// chains of first-order all-pass sections, (a + z^-1) / (1 + a z^-1). Six stages cover
// 2x to 64x. The filters report no latency.
//
// Two forms exist side by side:
//  - `HalfbandCascade`: one stream, written plainly; it is the reference the banks are
//    tested against and serves callers that need a single stream.
//  - `HalfbandUpsampler` (four streams) and `HalfbandDownsampler` (two streams): the
//    engine's banks, with lane-interleaved states so that one SIMD register carries all
//    streams. Their scalar and AVX2 paths give bit-identical results (no FMA, same order
//    of operations), so switching CPUs never changes the output.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane::dsp {

inline constexpr std::size_t kHalfbandStages = 6;
inline constexpr std::size_t kMaxAllpassSections = 5;
inline constexpr std::size_t kMaxOversampling = std::size_t{1} << kHalfbandStages;  // 64
// Oversampled frames one process_run call may take: two host samples at 64x.
inline constexpr std::size_t kMaxRunFrames = 2 * kMaxOversampling;

// "Oversampling Quality" values. Any other value loads the Ultra set.
enum class HalfbandQuality : std::uint8_t { Economy = 0, Standard = 1, Ultra = 2 };

// The coefficient set of a quality value: branch 0 takes the even-numbered coefficients
// of the ascending list, branch 1 the odd-numbered ones.
struct HalfbandCoefficients {
    std::array<double, kMaxAllpassSections> branch0{};
    std::array<double, kMaxAllpassSections> branch1{};
    std::uint64_t sections = 0;  // 3, 4 or 5; both branches use the same count
};
// [any-thread]
const HalfbandCoefficients& halfband_coefficients(std::uint32_t quality) noexcept;

struct AllpassChain {
    std::array<double, kMaxAllpassSections> coefficients{};
    std::array<double, kMaxAllpassSections> states{};
    std::uint64_t n = 0;

    // [audio-thread] Runs one sample through the first n sections.
    double process(double x) noexcept {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double a = coefficients[i];
            const double s = states[i];
            const double v = x - a * s;
            x = s + a * v;
            states[i] = v;
        }
        return x;
    }
};

struct HalfbandStage {
    AllpassChain branch0;
    AllpassChain branch1;
    double held = 0.0;  // downsampling only: the branch-1 input held back one sample
};

// One stream. Stage s converts between 2^s and 2^(s+1) times the host rate; a factor
// of 2^k uses stages 0..k-1. Default-constructed cascades hold the Standard set.
struct HalfbandCascade {
    std::array<HalfbandStage, kHalfbandStages> stages;

    // [main-thread]
    HalfbandCascade() noexcept { set_quality(static_cast<std::uint32_t>(HalfbandQuality::Standard)); }

    // [main-thread] or [audio-thread]: loads the coefficients into all 12 chains and
    // leaves the states as they are, so a quality change continues from the old states.
    void set_quality(std::uint32_t quality) noexcept;
    // [audio-thread] Zeroes every state and held input; coefficients stay.
    void clear() noexcept;
    // [audio-thread] Raises one host sample to 2^stages samples written to out (time
    // order). stages <= 6; stages == 0 copies x.
    void upsample(double x, unsigned stages, double* out) noexcept;
    // [audio-thread] Brings 2^stages samples (time order) down to one. The input is
    // used as scratch and destroyed.
    double downsample(double* in, unsigned stages) noexcept;
};

// Which implementation a bank runs. `Auto` picks AVX2 when the CPU has it.
enum class SimdPath : std::uint8_t { Auto, Scalar, Avx2 };
// [any-thread] True when this CPU runs AVX2 (checked once).
bool cpu_has_avx2() noexcept;

// Four streams raised together (the engine's main left/right and sidechain left/right).
class HalfbandUpsampler {
public:
    static constexpr std::size_t kLanes = 4;
    using Frame = double[kLanes];

    // [main-thread] Standard coefficients, zero states, the AVX2 path when the CPU has it.
    HalfbandUpsampler() noexcept;

    // [main-thread] or [audio-thread]: loads the coefficients, keeps the states.
    void set_quality(std::uint32_t quality) noexcept;
    // [audio-thread] Zeroes every state; coefficients stay.
    void clear() noexcept;
    // [main-thread] Forces a path (tests and benchmarks); Avx2 falls back to Scalar on a
    // CPU without it. Returns the path now in use.
    SimdPath select_path(SimdPath path) noexcept;
    // [any-thread]
    SimdPath path() const noexcept { return avx2_ ? SimdPath::Avx2 : SimdPath::Scalar; }

    // [audio-thread] Raises one host sample of each lane: out[t][lane] for t < 2^stages.
    void process(const double (&in)[kLanes], unsigned stages, Frame* out) noexcept;
    // [audio-thread] Raises count host samples in a row, the same as count calls of
    // process() (each stage's sections see the same samples in the same order), with
    // the states loaded once per stage: out[t] for t < count * 2^stages, host sample h
    // from out[h << stages]. count << stages must not exceed kMaxRunFrames; in and
    // out must not overlap.
    void process_run(const Frame* in, std::size_t count, unsigned stages, Frame* out) noexcept;

    // The states, interleaved by lane: [stage][section][lane]. [audio-thread] (tests)
    struct alignas(32) States {
        double branch0[kHalfbandStages][kMaxAllpassSections][kLanes];
        double branch1[kHalfbandStages][kMaxAllpassSections][kLanes];
    };
    const States& states() const noexcept { return states_; }

private:
    States states_{};
    HalfbandCoefficients coeffs_{};
    bool avx2_ = false;
};

// Two streams brought down together (the engine's output left/right). The lanes of a
// section hold {stream 0 branch 0, stream 1 branch 0, stream 0 branch 1, stream 1
// branch 1}, so one four-wide register runs both branches of both streams.
class HalfbandDownsampler {
public:
    static constexpr std::size_t kStreams = 2;
    using Frame = double[kStreams];

    // [main-thread] Standard coefficients, zero states, the AVX2 path when the CPU has it.
    HalfbandDownsampler() noexcept;

    // [main-thread] or [audio-thread]: loads the coefficients, keeps the states.
    void set_quality(std::uint32_t quality) noexcept;
    // [audio-thread] Zeroes every state and held input; coefficients stay.
    void clear() noexcept;
    // [main-thread] See HalfbandUpsampler::select_path.
    SimdPath select_path(SimdPath path) noexcept;
    SimdPath path() const noexcept { return avx2_ ? SimdPath::Avx2 : SimdPath::Scalar; }

    // [audio-thread] Brings io[t][stream], t < 2^stages, down to out[stream]. io is used
    // as scratch and destroyed.
    void process(Frame* io, unsigned stages, double (&out)[kStreams]) noexcept;
    // [audio-thread] Brings count host samples down in a row, the same as count calls
    // of process() on consecutive 2^stages-frame slices: host sample h ends in io[h].
    // io[t] for t < count * 2^stages is used as scratch and destroyed; count << stages
    // must not exceed kMaxRunFrames.
    void process_run(Frame* io, std::size_t count, unsigned stages) noexcept;

    struct alignas(32) States {
        double sections[kHalfbandStages][kMaxAllpassSections][4];
        double held[kHalfbandStages][kStreams];
    };
    const States& states() const noexcept { return states_; }

private:
    States states_{};
    alignas(32) double lane_coeffs_[kMaxAllpassSections][4]{};
    std::uint64_t sections_ = 0;
    bool avx2_ = false;
};

}  // namespace tolvane::dsp
