#pragma once
// The editor body a plug-in supplies, and the shared, locked form in which an editor,
// its window handler and the off-screen render all hold it.
#include <memory>

#include "plarn/core/editor.hpp"
#include "plarn/core/poison_mutex.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::ui {

class EditorUi {
public:
    virtual ~EditorUi() = default;
    // [main-thread] Draws the whole editor for one pass; the ImGui context of `ctx` is
    // current and the body's window is open.
    virtual void ui(GuiContext& ctx, const PluginContext& plugin) = 0;
    // [main-thread] After an editor's GUI context is made and before its window opens.
    virtual void opened(const PluginContext&) {}
    // [main-thread] A state was loaded.
    virtual void state_changed(const PluginContext&) {}
};

// Every call into the body holds its mutex for the call's whole length. A failure that
// unwinds out of a call poisons the mutex; later callers ignore that and proceed.
class EditorBody {
public:
    explicit EditorBody(std::unique_ptr<EditorUi> ui) : ui_(std::move(ui)) {}

    // [main-thread]
    PoisonMutex<std::unique_ptr<EditorUi>>::Guard lock() { return ui_.lock(); }
    bool poisoned() const noexcept { return ui_.is_poisoned(); }

private:
    PoisonMutex<std::unique_ptr<EditorUi>> ui_;
};

}  // namespace plarn::ui
