#pragma once
// The editor every host receives from the processor: the generic editor built for
// the product, wrapped so that the window's limits and aspect ratio follow the
// utilities strip. The wrapper reads the collapsed flag at every call of min_size,
// max_size and aspect_ratio, so they change as soon as the header toggles the strip,
// while the inner editor keeps its own wide limits (761 x 338 to 3042 x 3150, no
// aspect ratio) for the window it fits.
//
// Every operation is [main-thread], as the Editor interface says.
#include <memory>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui {

class ParvolentDynamicEditor final : public plarn::Editor {
public:
    // `inner` must not be null. Destroying the wrapper destroys it (closing a window
    // it still has open).
    ParvolentDynamicEditor(std::unique_ptr<plarn::Editor> inner, std::shared_ptr<ParvolentParams> params);

    plarn::EditorSize size() override { return inner_->size(); }
    void open(plarn::NativeParentView parent, plarn::PluginContext context) override;
    void close() override { inner_->close(); }
    void idle() override { inner_->idle(); }
    bool set_size(std::uint32_t width, std::uint32_t height) override { return inner_->set_size(width, height); }
    bool can_resize() override { return true; }
    bool allows_zoom() override { return false; }
    // (761, 338) collapsed, (761, 488) expanded.
    plarn::EditorSize min_size() override;
    // (3042, 1350) collapsed, (3042, 1950) expanded.
    plarn::EditorSize max_size() override;
    std::optional<plarn::EditorSize> size_increment() override { return inner_->size_increment(); }
    // (1521, 675) collapsed, (1521, 975) expanded.
    std::optional<plarn::AspectRatio> aspect_ratio() override;
    bool prefers_pow2() override { return inner_->prefers_pow2(); }
    void set_scale_factor(double factor) override { inner_->set_scale_factor(factor); }
    void set_uses_system_scale(bool uses) override { inner_->set_uses_system_scale(uses); }
    // Re-applies the stored zoom and strip flag to the inner editor's size (only when
    // it differs), then forwards.
    void state_changed() override;
    std::optional<plarn::EditorImage> screenshot() override { return inner_->screenshot(); }

    plarn::Editor& inner() noexcept { return *inner_; }

private:
    bool collapsed() const noexcept;

    std::unique_ptr<plarn::Editor> inner_;
    std::shared_ptr<ParvolentParams> params_;
};

}  // namespace parvolent::gui
