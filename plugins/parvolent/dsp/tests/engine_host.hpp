#pragma once
// A host for the engine tests and the benchmark: it drives a Parvolent instance
// exactly as the plug-in hosts do — 32-bit channels marshalled into 64-bit scratch,
// one event list per block, chunked_process::run_chunked, outputs back to 32 bits.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/event.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace parvolent::testing {

class EngineHost {
public:
    using Instance = plarn::PluginInstance<Parvolent>;

    // Channel counts of the three bus layouts.
    static constexpr std::size_t kLayoutInputs[3] = {4, 3, 3};
    static constexpr std::size_t kLayoutOutputs[3] = {2, 2, 1};

    explicit EngineHost(std::shared_ptr<ParvolentParams> params = std::make_shared<ParvolentParams>())
        : instance_(Instance::create(std::move(params))),
          events_(256),
          scratch_events_(256),
          output_events_(16),
          scratch_(plarn::buffer::new_scratch()) {
        transport_.set_tempo(120.0);
    }

    // [main-thread] Sizes everything for a stream and resets the instance.
    void prepare(double rate, std::size_t inputs, std::size_t outputs, std::size_t max_block) {
        rate_ = rate;
        in_.assign(inputs, std::vector<float>(max_block, 0.0f));
        out_.assign(outputs, std::vector<float>(max_block, 0.0f));
        in_ptrs_.clear();
        out_ptrs_.clear();
        for (auto& c : in_) in_ptrs_.push_back(c.data());
        for (auto& c : out_) out_ptrs_.push_back(c.data());
        plarn::buffer::prepare_scratch(scratch_, inputs, outputs, max_block);
        plarn::ResetInfo info;
        info.sample_rate = rate;
        info.max_block_size = max_block;
        instance_.reset(info);
        param_infos_ = instance_.params->param_infos();
    }
    void prepare_layout(double rate, std::size_t layout, std::size_t max_block) {
        prepare(rate, kLayoutInputs[layout], kLayoutOutputs[layout], max_block);
    }

    // Inputs of the next block (frames samples per channel).
    std::vector<std::vector<float>>& inputs() noexcept { return in_; }
    const std::vector<std::vector<float>>& outputs() const noexcept { return out_; }
    plarn::EventList& events() noexcept { return events_; }
    plarn::TransportInfo& transport() noexcept { return transport_; }
    Instance& instance() noexcept { return instance_; }
    ParvolentParams& params() noexcept { return *instance_.params; }
    engine::ParvolentDsp& dsp() noexcept { return instance_.logic.dsp; }
    float meter(std::uint32_t slot) const noexcept { return instance_.meters->read(0x01000000u + slot); }

    // Queues a parameter change at a sample offset of the next block.
    void change(std::uint32_t id, double plain, std::uint32_t offset = 0) {
        events_.push(plarn::Event::param_change(plarn::ParamChangeData{plain, id}, offset));
    }

    // [audio-thread] One host block; the event list is emptied afterwards.
    void run(std::size_t frames, std::uint32_t min_sub_block = 0) {
        plarn::AudioBuffer block;
        plarn::buffer::marshal_f32_block(block, scratch_, in_ptrs_.data(), out_ptrs_.data(), in_.size(),
                                         out_.size(), frames, false);
        output_events_.clear();
        plarn::ProcessContext context{events_, scratch_events_, transport_, output_events_, param_infos_, rate_};
        context.min_sub_block = min_sub_block;
        plarn::chunked_process::run_chunked(instance_, *instance_.params, block, context);
        for (std::size_t c = 0; c < out_.size(); ++c) {
            const std::span<double> s = block.output(c);
            for (std::size_t i = 0; i < frames; ++i) out_[c][i] = static_cast<float>(s[i]);
        }
        events_.clear();
    }

    // Runs `frames` samples in blocks of `block`, the input made by gen(channel, n)
    // with n the running sample index; appends channel `keep` of the output.
    template <class Gen>
    std::vector<float> stream(std::size_t frames, std::size_t block, Gen&& gen, std::size_t keep = 0) {
        std::vector<float> kept;
        kept.reserve(frames);
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(block, frames - done);
            for (std::size_t c = 0; c < in_.size(); ++c)
                for (std::size_t i = 0; i < n; ++i) in_[c][i] = static_cast<float>(gen(c, position_ + i));
            run(n);
            kept.insert(kept.end(), out_[keep].begin(), out_[keep].begin() + static_cast<std::ptrdiff_t>(n));
            position_ += n;
            done += n;
        }
        return kept;
    }

private:
    Instance instance_;
    plarn::EventList events_;
    plarn::EventList scratch_events_;
    plarn::EventList output_events_;
    plarn::ScratchBuffers scratch_;
    plarn::TransportInfo transport_;
    std::vector<plarn::ParamInfo> param_infos_;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
    std::vector<const float*> in_ptrs_;
    std::vector<float*> out_ptrs_;
    double rate_ = 48000.0;
    std::uint64_t position_ = 0;
};

}  // namespace parvolent::testing
