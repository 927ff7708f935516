/*
 * Wraps an inner editor and answers questions about the window's limits from shared parameters,
 * while the window itself, its drawing and its size stay with the inner editor.
 */
#include "plugins/parvolent/gui/dynamic_editor.hpp"

#include <stdexcept>
#include <utility>

#include "plugins/parvolent/gui/editor_shell.hpp"

namespace parvolent::gui {

ParvolentDynamicEditor::ParvolentDynamicEditor(std::unique_ptr<plarn::Editor> inner,
                                               std::shared_ptr<ParvolentParams> params)
    : inner_(std::move(inner)), params_(std::move(params)) {
    if (!inner_) throw std::invalid_argument("ParvolentDynamicEditor needs an inner editor");
}

void ParvolentDynamicEditor::open(plarn::NativeParentView parent, plarn::PluginContext context) {
    inner_->open(parent, std::move(context));
}

// Without parameters the strip counts as expanded.
bool ParvolentDynamicEditor::collapsed() const noexcept {
    return params_ != nullptr && params_->utilities_collapsed.load(std::memory_order_relaxed) != 0;
}

plarn::EditorSize ParvolentDynamicEditor::min_size() {
    // Half of the aspect ratio's figures, rounded up: 760.5 to 761, 337.5 to 338, 487.5 to 488.
    // The maximum is twice them.
    return collapsed() ? plarn::EditorSize{761, 338} : plarn::EditorSize{761, 488};
}

plarn::EditorSize ParvolentDynamicEditor::max_size() {
    return collapsed() ? plarn::EditorSize{3042, 1350} : plarn::EditorSize{3042, 1950};
}

std::optional<plarn::AspectRatio> ParvolentDynamicEditor::aspect_ratio() {
    return collapsed() ? plarn::AspectRatio{1521, 675} : plarn::AspectRatio{1521, 975};
}

void ParvolentDynamicEditor::state_changed() {
    // A zoom of 0, also used without parameters, means 100 % to editor_size.
    const std::uint32_t zoom = params_ != nullptr ? params_->ui_zoom_percent.load(std::memory_order_relaxed) : 0;
    const plarn::EditorSize want = editor_size(zoom, collapsed());
    // Resized first, so the inner editor is told of the change at its new size.
    if (inner_->size() != want) (void)inner_->set_size(want.width, want.height);
    inner_->state_changed();
}

}  // namespace parvolent::gui
