/*
 * Keeps the process's audio layer in one mutex-guarded slot, filled by the first layer() call
 * unless install_layer got there first. Callers receive shared ownership, so a layer they already
 * hold outlives its replacement. Separately, a per-thread flag records which threads are real-time
 * ones.
 */
#include "plarn/standalone/audio_layer.hpp"

#include <atomic>
#include <mutex>

#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {

const char* sample_format_name(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    return "?";
}

namespace audio {
namespace {

std::mutex& layer_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AudioLayer>& layer_slot() {
    static std::shared_ptr<AudioLayer> slot;
    return slot;
}

// Starts false in every thread and, once set, stays set until that thread ends.
thread_local bool t_realtime = false;

}  // namespace

std::shared_ptr<AudioLayer> layer() {
    const std::lock_guard<std::mutex> lock(layer_mutex());
    auto& slot = layer_slot();
    if (!slot) slot = make_rtaudio_layer(verbose());
    return slot;
}

// Installing null empties the slot, so the next layer() call builds the RtAudio layer again.
void install_layer(std::shared_ptr<AudioLayer> replacement) {
    const std::lock_guard<std::mutex> lock(layer_mutex());
    layer_slot() = std::move(replacement);
}

void mark_realtime_thread() noexcept { t_realtime = true; }

bool on_realtime_thread() noexcept { return t_realtime; }

}  // namespace audio
}  // namespace plarn::standalone

