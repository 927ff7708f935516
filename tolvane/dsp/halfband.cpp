#include "tolvane/dsp/halfband.hpp"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOLVANE_HAVE_X86 1
#else
#define TOLVANE_HAVE_X86 0
#endif

namespace tolvane::dsp {

namespace {

const HalfbandCoefficients kEconomy{
    {0.06674646773288734, 0.4422096572523336, 0.7952690238622315, 0.0, 0.0},
    {0.23584401822541762, 0.6346481886362041, 0.9326692627099901, 0.0, 0.0},
    3};
const HalfbandCoefficients kStandard{
    {0.0397468526291536, 0.2955495010945971, 0.6029062662702714, 0.8454124575611274, 0.0},
    {0.14749577785172366, 0.4542493816103822, 0.7328858658889761, 0.9483348070761879, 0.0},
    4};
const HalfbandCoefficients kUltra{
    {0.026280277370383145, 0.2078542573782802, 0.4616700406069121, 0.6917230295682439,
     0.875328621231853},
    {0.09999456220011818, 0.33334081139102545, 0.5827346230951096, 0.7882893387925095,
     0.9580617608216608},
    5};

constexpr std::size_t kLanes = HalfbandUpsampler::kLanes;
using UpFrame = HalfbandUpsampler::Frame;
using DownFrame = HalfbandDownsampler::Frame;

// ---- scalar bank kernels -------------------------------------------------------------
// Same operations in the same order as AllpassChain::process, one lane at a time.

template <std::size_t N>
inline double chain_lane(double (*states)[kLanes], const double* coeffs, std::size_t lane,
                         double x) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        const double a = coeffs[i];
        const double s = states[i][lane];
        const double v = x - a * s;
        x = s + a * v;
        states[i][lane] = v;
    }
    return x;
}

template <std::size_t N>
void upsample_scalar(HalfbandUpsampler::States& st, const HalfbandCoefficients& c,
                     const UpFrame* in, std::size_t count, unsigned stages, UpFrame* out) noexcept {
    alignas(32) double scratch[2][kMaxRunFrames][kLanes];
    if (stages == 0) {
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t l = 0; l < kLanes; ++l) out[j][l] = in[j][l];
        return;
    }
    const UpFrame* src = in;
    std::size_t len = count;
    for (unsigned s = 0; s < stages; ++s) {
        UpFrame* dst = (s + 1 == stages) ? out : scratch[(s + 1) & 1u];
        for (std::size_t j = 0; j < len; ++j) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                const double e = src[j][l];
                dst[2 * j][l] = chain_lane<N>(st.branch0[s], c.branch0.data(), l, e);
                dst[2 * j + 1][l] = chain_lane<N>(st.branch1[s], c.branch1.data(), l, e);
            }
        }
        src = dst;
        len *= 2;
    }
}

template <std::size_t N>
void downsample_scalar(HalfbandDownsampler::States& st, const double (*coeffs)[4],
                       DownFrame* io, std::size_t count, unsigned stages) noexcept {
    for (unsigned s = stages; s-- > 0;) {
        const std::size_t len = count << s;
        double(*sec)[4] = st.sections[s];
        for (std::size_t j = 0; j < len; ++j) {
            double lane[4] = {io[2 * j][0], io[2 * j][1], st.held[s][0], st.held[s][1]};
            for (std::size_t i = 0; i < N; ++i) {
                for (std::size_t l = 0; l < 4; ++l) {
                    const double a = coeffs[i][l];
                    const double z = sec[i][l];
                    const double v = lane[l] - a * z;
                    lane[l] = z + a * v;
                    sec[i][l] = v;
                }
            }
            st.held[s][0] = io[2 * j + 1][0];
            st.held[s][1] = io[2 * j + 1][1];
            io[j][0] = 0.5 * (lane[0] + lane[2]);
            io[j][1] = 0.5 * (lane[1] + lane[3]);
        }
    }
}

// ---- AVX2 bank kernels ---------------------------------------------------------------
// No FMA: a fused multiply-add would round differently from the scalar path.

#if TOLVANE_HAVE_X86
// The kernels carry each section's a * v into the next sample, where it is the a * z
// the section needs first (the same product of the same operands), so a section costs
// one multiply, not two. A section's state and product then stay in registers for a
// whole stage, and the sections of a chain work in place: the register that held the
// sample takes the new state and the state's register takes the section's output. The
// chain's registers so turn one place per sample; the loops run rounds of a multiple of
// N + 1 samples, after which every value is back in its register, so no sample needs
// copies.
// `Chain` is that ring: at phase P the sample enters c[P] and state i sits in
// c[(P + 1 + i) % (N + 1)]; the output leaves from c[(P + N) % (N + 1)], the next
// sample's phase.
template <std::size_t N>
struct Chain {
    __m256d c[N + 1];
    __m256d u[N];  // a[i] * state i
};

template <std::size_t N, std::size_t P, std::size_t I>
__attribute__((target("avx2"), always_inline)) inline void chain_section(Chain<N>& ch,
                                                                         const __m256d* a) noexcept {
    constexpr std::size_t xs = (P + I) % (N + 1);
    constexpr std::size_t zs = (P + I + 1) % (N + 1);
    ch.c[xs] = _mm256_sub_pd(ch.c[xs], ch.u[I]);
    ch.u[I] = _mm256_mul_pd(a[I], ch.c[xs]);
    ch.c[zs] = _mm256_add_pd(ch.c[zs], ch.u[I]);
}

template <std::size_t N, std::size_t P, std::size_t... I>
__attribute__((target("avx2"), always_inline)) inline __m256d chain_step(
    Chain<N>& ch, const __m256d* a, __m256d x, std::index_sequence<I...>) noexcept {
    ch.c[P] = x;
    (chain_section<N, P, I>(ch, a), ...);
    return ch.c[(P + N) % (N + 1)];
}

template <std::size_t N, std::size_t P>
__attribute__((target("avx2"), always_inline)) inline __m256d chain_step(Chain<N>& ch,
                                                                         const __m256d* a,
                                                                         __m256d x) noexcept {
    return chain_step<N, P>(ch, a, x, std::make_index_sequence<N>{});
}

template <std::size_t N, std::size_t P, std::size_t... I>
__attribute__((target("avx2"), always_inline)) inline void chain_load(
    Chain<N>& ch, const __m256d* a, const double (*z)[4], std::index_sequence<I...>) noexcept {
    ((ch.c[(P + 1 + I) % (N + 1)] = _mm256_load_pd(z[I]),
      ch.u[I] = _mm256_mul_pd(a[I], ch.c[(P + 1 + I) % (N + 1)])),
     ...);
}

template <std::size_t N, std::size_t P, std::size_t... I>
__attribute__((target("avx2"), always_inline)) inline void chain_store(
    const Chain<N>& ch, double (*z)[4], std::index_sequence<I...>) noexcept {
    (_mm256_store_pd(z[I], ch.c[(P + 1 + I) % (N + 1)]), ...);
}

// Phase of the k-th sample of a round that starts at phase P0.
template <std::size_t N, std::size_t P0, std::size_t K>
inline constexpr std::size_t kPhase = (P0 + (N + 1) - K % (N + 1)) % (N + 1);

// Runs `len` samples through a chain that starts at phase P0: whole rounds, then the
// rest, after which the states go home from the phase they end in. `Io` feeds sample
// K of a round (step<P, K>), moves on a round (next()) and ends a run whose last round
// had K samples (done<K>()); its rounds are Io::kRound samples, a multiple of N + 1.
// Steps K .. Steps - 1 of a round (a whole round: Steps = Io::kRound).
template <std::size_t N, std::size_t P0, std::size_t K, std::size_t Steps, class Io>
__attribute__((target("avx2"), always_inline)) inline void chain_steps(Chain<N>& ch, const __m256d* a,
                                                                       Io& io) noexcept {
    if constexpr (K < Steps) {
        io.template step<kPhase<N, P0, K>, K>(ch, a);
        chain_steps<N, P0, K + 1, Steps>(ch, a, io);
    }
}

template <std::size_t N, std::size_t P0, std::size_t K, class Io>
__attribute__((target("avx2"), always_inline)) inline void chain_tail(Chain<N>& ch, const __m256d* a,
                                                                      Io& io, std::size_t rest,
                                                                      double (*z)[4]) noexcept {
    if constexpr (K + 1 < Io::kRound) {
        if (rest == K) {
            io.template done<K>();
            chain_store<N, kPhase<N, P0, K>>(ch, z, std::make_index_sequence<N>{});
            return;
        }
        io.template step<kPhase<N, P0, K>, K>(ch, a);
        chain_tail<N, P0, K + 1>(ch, a, io, rest, z);
    } else {
        io.template done<K>();
        chain_store<N, kPhase<N, P0, K>>(ch, z, std::make_index_sequence<N>{});
    }
}


// A stage's run length, count << stage, is a power of two up to 64 whenever count is a
// power of two that fills the 128 frames, as in the engine's full chunks; those lengths
// compile to fixed rounds and a fixed rest, and `kAnyLength` takes the length at run
// time.
inline constexpr std::size_t kAnyLength = ~std::size_t{0};

template <std::size_t N, std::size_t P0, std::size_t L, class Io>
__attribute__((target("avx2"), always_inline)) inline void chain_run(Chain<N>& ch, const __m256d* a,
                                                                     Io& io, std::size_t len,
                                                                     double (*z)[4]) noexcept {
    constexpr std::size_t R = Io::kRound;
    static_assert(R % (N + 1) == 0);
    if constexpr (L == kAnyLength) {
        for (std::size_t rounds = len / R; rounds != 0; --rounds) {
            chain_steps<N, P0, 0, R>(ch, a, io);
            io.next();
        }
        chain_tail<N, P0, 0>(ch, a, io, len % R, z);
    } else {
        if constexpr (L / R != 0) {
#pragma GCC unroll 1
            for (std::size_t rounds = L / R; rounds != 0; --rounds) {
                chain_steps<N, P0, 0, R>(ch, a, io);
                io.next();
            }
        }
        chain_steps<N, P0, 0, L % R>(ch, a, io);
        io.template done<L % R>();
        chain_store<N, kPhase<N, P0, L % R>>(ch, z, std::make_index_sequence<N>{});
    }
}

// Calls f with the run length as a compile-time constant when it is one of the common
// ones, else with kAnyLength.
template <class F>
__attribute__((target("avx2"), always_inline)) inline void with_length(std::size_t len, F&& f) noexcept {
    using L = std::size_t;
    switch (len) {
        case 1: f(std::integral_constant<L, 1>{}); return;
        case 2: f(std::integral_constant<L, 2>{}); return;
        case 4: f(std::integral_constant<L, 4>{}); return;
        case 8: f(std::integral_constant<L, 8>{}); return;
        case 16: f(std::integral_constant<L, 16>{}); return;
        case 32: f(std::integral_constant<L, 32>{}); return;
        case 64: f(std::integral_constant<L, 64>{}); return;
        default: f(std::integral_constant<L, kAnyLength>{}); return;
    }
}

// One branch of one upsampling stage: dst[2 j] = chain(src[j]), dst pre-offset by the
// branch.
template <std::size_t N>
struct UpIo {
    static constexpr std::size_t kRound = N + 1;
    const UpFrame* src;
    UpFrame* dst;

    template <std::size_t P, std::size_t K>
    __attribute__((target("avx2"), always_inline)) void step(Chain<N>& ch, const __m256d* a) noexcept {
        _mm256_storeu_pd(dst[2 * K], chain_step<N, P>(ch, a, _mm256_loadu_pd(src[K])));
    }
    void next() noexcept {
        src += kRound;
        dst += 2 * kRound;
    }
    template <std::size_t K>
    void done() noexcept {}
};

template <std::size_t N, std::size_t L>
__attribute__((target("avx2"), always_inline)) inline void up_branch(double (*z)[4], const __m256d* a,
                                                                     const UpFrame* src, UpFrame* dst,
                                                                     std::size_t len) noexcept {
    Chain<N> ch;
    chain_load<N, 0>(ch, a, z, std::make_index_sequence<N>{});
    UpIo<N> io{src, dst};
    chain_run<N, 0, L>(ch, a, io, len, z);
}

// Each stage runs branch 0 over the whole run, then branch 1: one branch's states and
// products fit the sixteen registers, both would not.
template <std::size_t N>
__attribute__((target("avx2"))) void upsample_avx2(HalfbandUpsampler::States& st,
                                                   const HalfbandCoefficients& c,
                                                   const UpFrame* in, std::size_t count,
                                                   unsigned stages, UpFrame* out) noexcept {
    alignas(32) double scratch[2][kMaxRunFrames][kLanes];
    if (stages == 0) {
        for (std::size_t j = 0; j < count; ++j) _mm256_storeu_pd(out[j], _mm256_loadu_pd(in[j]));
        return;
    }
    __m256d a0[N];
    __m256d a1[N];
    for (std::size_t i = 0; i < N; ++i) {
        a0[i] = _mm256_set1_pd(c.branch0[i]);
        a1[i] = _mm256_set1_pd(c.branch1[i]);
    }
    const UpFrame* src = in;
    std::size_t len = count;
    for (unsigned s = 0; s < stages; ++s) {
        UpFrame* dst = (s + 1 == stages) ? out : scratch[(s + 1) & 1u];
        with_length(len, [&](auto l) __attribute__((target("avx2"), always_inline)) {
            up_branch<N, l()>(st.branch0[s], a0, src, dst, len);
            up_branch<N, l()>(st.branch1[s], a1, src, dst + 1, len);
        });
        src = dst;
        len *= 2;
    }
}

// One downsampling stage in place: sample j takes {io[2 j], io[2 j - 1]} (the held
// branch-1 input is the odd frame before) and leaves 0.5 * (branch 0 + branch 1) in
// io[j]. Outputs go out in pairs, an even sample's when the odd one after it is done:
// one add, multiply and store for both. Sample j's output lands after sample j + 1
// has read io[2 j + 2] and io[2 j + 1], and no later sample reads io[j].
template <std::size_t N>
struct DownIo {
    // Even, so a round's K = 0 is always an odd sample (the run starts at sample 1).
    static constexpr std::size_t kRound = 2 * (N + 1);
    DownFrame* io;    // sample K of this round reads io[2 K] and io[2 K - 1]
    DownFrame* out;   // and its output goes to out[K]
    __m256d pending;  // the even sample's chain output, waiting for its odd partner

    static __attribute__((target("avx2"), always_inline)) void finish(__m256d x, DownFrame* to) noexcept {
        const __m128d sum = _mm_add_pd(_mm256_castpd256_pd128(x), _mm256_extractf128_pd(x, 1));
        _mm_storeu_pd(*to, _mm_mul_pd(_mm_set1_pd(0.5), sum));
    }
    template <std::size_t P, std::size_t K>
    __attribute__((target("avx2"), always_inline)) void step(Chain<N>& ch, const __m256d* a) noexcept {
        // {io[2 K], io[2 K - 1]}: one load of both frames with its halves swapped.
        const __m256d x = _mm256_permute4x64_pd(_mm256_loadu_pd(io[2 * K - 1]), 0x4e);
        const __m256d y = chain_step<N, P>(ch, a, x);
        if constexpr (K % 2 == 0) {
            // K even is an odd sample: {pending branch 0, y branch 0} + {pending branch 1,
            // y branch 1} gives both outputs.
            const __m256d b0 = _mm256_insertf128_pd(pending, _mm256_castpd256_pd128(y), 1);
            const __m256d b1 = _mm256_permute2f128_pd(pending, y, 0x31);
            _mm256_storeu_pd(out[K - 1], _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_add_pd(b0, b1)));
        } else {
            pending = y;
        }
    }
    void next() noexcept {
        io += 2 * kRound;
        out += kRound;
    }
    // After K samples of the last round, an even K leaves the last (even) sample pending.
    template <std::size_t K>
    __attribute__((target("avx2"), always_inline)) void done() noexcept {
        if constexpr (K % 2 == 0) finish(pending, out + K - 1);
    }
};

template <std::size_t N>
__attribute__((target("avx2"))) void downsample_avx2(HalfbandDownsampler::States& st,
                                                     const double (*coeffs)[4], DownFrame* io,
                                                     std::size_t count, unsigned stages) noexcept {
    if (count == 0) return;
    // The coefficient rows are 32-byte aligned, and vector types may alias doubles.
    const __m256d* const a = reinterpret_cast<const __m256d*>(coeffs);
    for (unsigned s = stages; s-- > 0;) {
        const std::size_t len = count << s;
        with_length(len, [&](auto l) __attribute__((target("avx2"), always_inline)) {
            constexpr std::size_t rest = l() == kAnyLength ? kAnyLength : l() - 1;
            Chain<N> ch;
            chain_load<N, 0>(ch, a, st.sections[s], std::make_index_sequence<N>{});
            // Sample 0's held input comes from the last call; the others' from io.
            const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(io[0])),
                                                   _mm_loadu_pd(st.held[s]), 1);
            DownIo<N> dio{io + 2, io + 1, chain_step<N, 0>(ch, a, x)};
            chain_run<N, N, rest>(ch, a, dio, len - 1, st.sections[s]);
        });
        _mm_storeu_pd(st.held[s], _mm_loadu_pd(io[2 * len - 1]));
    }
}
#endif

bool resolve_avx2(SimdPath path) noexcept {
    switch (path) {
        case SimdPath::Scalar: return false;
        case SimdPath::Avx2:
        case SimdPath::Auto: return cpu_has_avx2();
    }
    return false;
}

}  // namespace

const HalfbandCoefficients& halfband_coefficients(std::uint32_t quality) noexcept {
    switch (quality) {
        case 0: return kEconomy;
        case 1: return kStandard;
        default: return kUltra;
    }
}

bool cpu_has_avx2() noexcept {
#if TOLVANE_HAVE_X86
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

// ---- HalfbandCascade -----------------------------------------------------------------

void HalfbandCascade::set_quality(std::uint32_t quality) noexcept {
    const HalfbandCoefficients& c = halfband_coefficients(quality);
    for (HalfbandStage& st : stages) {
        st.branch0.coefficients = c.branch0;
        st.branch0.n = c.sections;
        st.branch1.coefficients = c.branch1;
        st.branch1.n = c.sections;
    }
}

void HalfbandCascade::clear() noexcept {
    for (HalfbandStage& st : stages) {
        st.branch0.states.fill(0.0);
        st.branch1.states.fill(0.0);
        st.held = 0.0;
    }
}

void HalfbandCascade::upsample(double x, unsigned count, double* out) noexcept {
    if (count > kHalfbandStages) count = kHalfbandStages;
    double scratch[kMaxOversampling];
    out[0] = x;
    // Expanding from the back in place would break time order, so each stage reads
    // the previous stage's list from the scratch copy.
    std::size_t len = 1;
    for (unsigned s = 0; s < count; ++s) {
        std::memcpy(scratch, out, len * sizeof(double));
        for (std::size_t j = 0; j < len; ++j) {
            const double e = scratch[j];
            out[2 * j] = stages[s].branch0.process(e);
            out[2 * j + 1] = stages[s].branch1.process(e);
        }
        len *= 2;
    }
}

double HalfbandCascade::downsample(double* in, unsigned count) noexcept {
    if (count > kHalfbandStages) count = kHalfbandStages;
    for (unsigned s = count; s-- > 0;) {
        HalfbandStage& st = stages[s];
        const std::size_t len = std::size_t{1} << s;
        for (std::size_t j = 0; j < len; ++j) {
            const double y0 = st.branch0.process(in[2 * j]);
            const double y1 = st.branch1.process(st.held);
            st.held = in[2 * j + 1];
            in[j] = 0.5 * (y0 + y1);
        }
    }
    return in[0];
}

// ---- HalfbandUpsampler ---------------------------------------------------------------

HalfbandUpsampler::HalfbandUpsampler() noexcept {
    set_quality(static_cast<std::uint32_t>(HalfbandQuality::Standard));
    avx2_ = resolve_avx2(SimdPath::Auto);
}

void HalfbandUpsampler::set_quality(std::uint32_t quality) noexcept {
    coeffs_ = halfband_coefficients(quality);
}

void HalfbandUpsampler::clear() noexcept { states_ = States{}; }

SimdPath HalfbandUpsampler::select_path(SimdPath p) noexcept {
    avx2_ = resolve_avx2(p);
    return path();
}

void HalfbandUpsampler::process(const double (&in)[kLanes], unsigned stages,
                                Frame* out) noexcept {
    process_run(&in, 1, stages, out);
}

void HalfbandUpsampler::process_run(const Frame* in, std::size_t count, unsigned stages,
                                    Frame* out) noexcept {
    if (stages > kHalfbandStages) stages = kHalfbandStages;
    if (count == 0) return;
#if TOLVANE_HAVE_X86
    if (avx2_) {
        switch (coeffs_.sections) {
            case 3: upsample_avx2<3>(states_, coeffs_, in, count, stages, out); return;
            case 4: upsample_avx2<4>(states_, coeffs_, in, count, stages, out); return;
            default: upsample_avx2<5>(states_, coeffs_, in, count, stages, out); return;
        }
    }
#endif
    switch (coeffs_.sections) {
        case 3: upsample_scalar<3>(states_, coeffs_, in, count, stages, out); return;
        case 4: upsample_scalar<4>(states_, coeffs_, in, count, stages, out); return;
        default: upsample_scalar<5>(states_, coeffs_, in, count, stages, out); return;
    }
}

// ---- HalfbandDownsampler -------------------------------------------------------------

HalfbandDownsampler::HalfbandDownsampler() noexcept {
    set_quality(static_cast<std::uint32_t>(HalfbandQuality::Standard));
    avx2_ = resolve_avx2(SimdPath::Auto);
}

void HalfbandDownsampler::set_quality(std::uint32_t quality) noexcept {
    const HalfbandCoefficients& c = halfband_coefficients(quality);
    for (std::size_t i = 0; i < kMaxAllpassSections; ++i) {
        lane_coeffs_[i][0] = c.branch0[i];
        lane_coeffs_[i][1] = c.branch0[i];
        lane_coeffs_[i][2] = c.branch1[i];
        lane_coeffs_[i][3] = c.branch1[i];
    }
    sections_ = c.sections;
}

void HalfbandDownsampler::clear() noexcept { states_ = States{}; }

SimdPath HalfbandDownsampler::select_path(SimdPath p) noexcept {
    avx2_ = resolve_avx2(p);
    return path();
}

void HalfbandDownsampler::process(Frame* io, unsigned stages,
                                  double (&out)[kStreams]) noexcept {
    process_run(io, 1, stages);
    out[0] = io[0][0];
    out[1] = io[0][1];
}

void HalfbandDownsampler::process_run(Frame* io, std::size_t count, unsigned stages) noexcept {
    if (stages > kHalfbandStages) stages = kHalfbandStages;
#if TOLVANE_HAVE_X86
    if (avx2_) {
        switch (sections_) {
            case 3: downsample_avx2<3>(states_, lane_coeffs_, io, count, stages); return;
            case 4: downsample_avx2<4>(states_, lane_coeffs_, io, count, stages); return;
            default: downsample_avx2<5>(states_, lane_coeffs_, io, count, stages); return;
        }
    }
#endif
    switch (sections_) {
        case 3: downsample_scalar<3>(states_, lane_coeffs_, io, count, stages); return;
        case 4: downsample_scalar<4>(states_, lane_coeffs_, io, count, stages); return;
        default: downsample_scalar<5>(states_, lane_coeffs_, io, count, stages); return;
    }
}

}  // namespace tolvane::dsp
