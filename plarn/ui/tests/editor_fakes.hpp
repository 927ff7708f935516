/*
 * Builds a complete editor that a test can drive without a host, a window system or a GPU. Rig's
 * environment gives the editor a clock, a window opener and a renderer factory that write into
 * shared logs; a test calls open(), drives the editor with send() and tick(), and reads the logs.
 * The logs are held by shared pointers, so they stay readable after the editor has dropped its
 * window or renderer. The environment's closures keep the rig's address, so a Rig has to stay in
 * place while its editor lives.
 */
#pragma once
// A generic editor over fakes: a parameter set of a few plain values, a host bridge
// that records what the editor asks of it, a window with a back end that records what
// it is told, a renderer that only counts, and the fake loop's clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "paneweld/run_loop.hpp"
#include "paneweld/window.hpp"
#include "plarn/params/params.hpp"
#include "plarn/ui/editor_environment.hpp"
#include "plarn/ui/tests/ui_test_support.hpp"
#include "plarn/ui/ui_editor.hpp"
#include "plarn/ui/ui_window_handler.hpp"

namespace plarn::ui::test {

using namespace std::chrono_literals;

// Plain and normalised values are the same number here. `ids` and `values` run in parallel, so a
// test that changes the length of one must change the other too.
class FakeParams final : public Params {
public:
    // A count of 4 gives the ids 0x100 to 0x103, with 0.5 as the starting value.
    explicit FakeParams(std::size_t count = 4) {
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(static_cast<std::uint32_t>(0x100 + i));
            values.push_back(0.5);
        }
    }
    std::vector<ParamInfo> param_infos() const override {
        std::vector<ParamInfo> out;
        for (std::uint32_t id : ids) {
            ParamInfo info;
            info.id = id;
            // The name is the id in decimal: 0x100 is called "256".
            info.name = std::to_string(id);
            out.push_back(std::move(info));
        }
        return out;
    }
    std::size_t param_count() const noexcept override { return ids.size(); }
    std::vector<std::uint32_t> meter_ids() const override { return {}; }
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        const auto i = index(id);
        if (!i) return std::nullopt;
        return values[*i];
    }
    void set_normalized(std::uint32_t id, double v) noexcept override {
        // An unknown id is ignored, and the value is stored without clamping.
        if (auto i = index(id)) values[*i] = v;
    }
    std::optional<double> get_plain(std::uint32_t id) const noexcept override { return get_normalized(id); }
    void set_plain(std::uint32_t id, double v) noexcept override { set_normalized(id, v); }
    std::optional<std::string> format_value(std::uint32_t, double) const override { return std::nullopt; }
    void snap_smoothers() noexcept override {}
    void set_sample_rate(double) noexcept override {}
    // Collecting gives nothing and restoring does nothing, so saved values do not pass through
    // this fake.
    CollectedValues collect_values() const override { return {}; }
    void restore_values(std::span<const IdValue>) noexcept override {}

    std::vector<std::uint32_t> ids;
    std::vector<double> values;

private:
    std::optional<std::size_t> index(std::uint32_t id) const noexcept {
        // A linear search; with duplicate ids the first one wins.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == id) return i;
        }
        return std::nullopt;
    }
};

// What the host saw.
struct HostLog {
    std::vector<EditorSize> resize_requests;
    // Counts reads through get_param only; get_param_plain leaves it alone.
    int get_param_calls = 0;
};

// The closures share ownership of the parameters and the log, so the context can outlive the
// test's own pointers. Edits go straight into `params`, while the begin and end of a gesture leave
// no trace.
inline PluginContext host_context(const std::shared_ptr<FakeParams>& params, const std::shared_ptr<HostLog>& log) {
    ClosureCallbacks c;
    c.begin_edit = [](std::uint32_t) {};
    c.set_param = [params](std::uint32_t id, double v) { params->set_normalized(id, v); };
    c.end_edit = [](std::uint32_t) {};
    c.request_resize = [log](std::uint32_t w, std::uint32_t h) {
        // Each request is recorded and granted, but nothing here resizes the window in answer; a
        // test does that itself.
        log->resize_requests.push_back({w, h});
        return true;
    };
    c.get_param = [params, log](std::uint32_t id) {
        ++log->get_param_calls;
        // An id the set does not know reads as 0.
        return params->get_normalized(id).value_or(0.0);
    };
    c.get_param_plain = [params](std::uint32_t id) { return params->get_plain(id).value_or(0.0); };
    c.format_param = [](std::uint32_t) { return std::string("x"); };
    c.get_meter = [](std::uint32_t) { return 0.0f; };
    c.get_state = [] { return std::vector<std::uint8_t>{}; };
    c.set_state = [](std::vector<std::uint8_t>) {};
    c.transport = [] { return std::optional<TransportInfo>(); };
    return PluginContext::from_closures(std::move(c), params);
}

// What a fake window's back end was told, shared so that it outlives the window.
struct WindowLog {
    std::vector<EditorSize> resizes;  // physical sizes handed to the back end
    std::vector<double> backing_scales;
    bool closed = false;
    bool visible = true;
    bool exposed = false;
    double scale = 1.0;  // the scale the view's window reports
};

class FakeBackend final : public paneweld::Backend {
public:
    // The window state is held by reference and has to outlive the back end.
    FakeBackend(paneweld::WindowState& state, std::shared_ptr<WindowLog> log) : state_(state), log_(std::move(log)) {}
    void resize(paneweld::Size, const paneweld::WindowInfo& info) override {
        // Only the physical size is kept; the logical size is dropped.
        log_->resizes.push_back({info.physical_width, info.physical_height});
    }
    void close() override { log_->closed = true; }
    void attach() override {
        // As the X11 back end: the view learns its window's scale once it is in it.
        const auto view = state_.platform.view;
        paneweld::ViewWindowFacts facts;
        facts.id = 1;
        facts.is_key = true;
        // Read at the moment of attaching, so a test has to choose the scale before the window
        // opens (Rig::window_scale).
        facts.backing_scale = log_->scale;
        view->view_will_move_to_window(facts);
        view->view_did_change_backing_properties();
    }
    // Reading clears the flag: setting `exposed` once yields one true answer.
    bool take_exposed() override { return std::exchange(log_->exposed, false); }
    bool visible() const override { return log_->visible; }
    void set_backing_scale(double s) override { log_->backing_scales.push_back(s); }

private:
    paneweld::WindowState& state_;
    std::shared_ptr<WindowLog> log_;
};

// What the renderers of one editor did, shared across rebuilds.
struct RenderLog {
    // Counts renderers that were really made. `sizes_made` also lists the attempts that `fail`
    // turned down, so the two can differ.
    int made = 0;
    int renders = 0;
    int frames_open = 0;  // begin_frame without end_frame
    std::vector<EditorSize> sizes_made;
    std::vector<EditorSize> resizes;
    // What last_acquire() answers. Renderers read it from the log at the time of the call, so a
    // change reaches a living one.
    std::chrono::nanoseconds acquire{0};
    bool fail = false;  // make no renderer
    // Shared with the renderer itself, so a test can raise it without reaching into the editor.
    DeviceLostFlag flag;  // of the newest renderer
    std::vector<float> pixels_per_point;
};

class FakeRenderer final : public WindowRenderer {
public:
    FakeRenderer(std::shared_ptr<RenderLog> log, std::uint32_t w, std::uint32_t h, DeviceLostFlag lost)
        : log_(std::move(log)), w_(w), h_(h), lost_(std::move(lost)) {}
    // A device that goes reports its own destruction, as a GPU layer may.
    ~FakeRenderer() override { lost_->store(true); }
    void begin_frame() override { ++log_->frames_open; }
    void end_frame() noexcept override { --log_->frames_open; }
    void render(const PassOutput& out) override {
        ++log_->renders;
        // Only the scale of the pass is kept; what it would draw is ignored.
        log_->pixels_per_point.push_back(out.pixels_per_point);
    }
    void resize(std::uint32_t w, std::uint32_t h) override {
        // A zero side keeps the old size and is not logged, so `resizes` holds just the sizes that
        // took effect.
        if (w == 0 || h == 0) return;
        w_ = w;
        h_ = h;
        log_->resizes.push_back({w, h});
    }
    std::uint32_t width() const noexcept override { return w_; }
    std::uint32_t height() const noexcept override { return h_; }
    std::chrono::nanoseconds last_acquire() const noexcept override { return log_->acquire; }

private:
    std::shared_ptr<RenderLog> log_;
    std::uint32_t w_;
    std::uint32_t h_;
    DeviceLostFlag lost_;
};

// A body that counts its calls and does what the test sets.
struct BodyLog {
    int passes = 0;
    int opened = 0;
    int state_changed = 0;
    // Runs inside the pass, so ImGui calls are allowed here; empty means a body that draws
    // nothing.
    std::function<void(GuiContext&)> on_pass;
    bool throw_once = false;
};

class CountingBody final : public EditorUi {
public:
    explicit CountingBody(std::shared_ptr<BodyLog> log) : log_(std::move(log)) {}
    void ui(GuiContext& ctx, const PluginContext&) override {
        ++log_->passes;
        // The pass is counted before it throws, and the flag is cleared first, so the next pass
        // runs normally. `on_pass` is skipped in the failing one.
        if (std::exchange(log_->throw_once, false)) throw std::runtime_error("body failed");
        if (log_->on_pass) log_->on_pass(ctx);
    }
    void opened(const PluginContext&) override { ++log_->opened; }
    void state_changed(const PluginContext&) override { ++log_->state_changed; }

private:
    std::shared_ptr<BodyLog> log_;
};

// One editor on the fake loop. Ticks come every 15 ms of the loop's clock.
struct Rig {
    explicit Rig(std::uint32_t w = 400, std::uint32_t h = 300) : scope(&loop) {
        // Built in the constructor's body, when the members that environment() and the arguments
        // use are all in place.
        editor.emplace(UiEditor<FakeParams>(params, w, h, std::make_unique<CountingBody>(body))
                           .with_environment(environment()));
    }

    // The editor again, resizable within the limits.
    void make_resizable(EditorSize min = {1, 1}, EditorSize max = {0xFFFFFFFFu, 0xFFFFFFFFu}) {
        // Copied before emplace destroys the old editor. The new one shares the parameters and
        // logs, so counts carry on, and it needs its own open().
        const EditorSize size = editor->size();
        editor.emplace(UiEditor<FakeParams>(params, size.width, size.height, std::make_unique<CountingBody>(body))
                           .with_resizable()
                           .with_min_size(min.width, min.height)
                           .with_max_size(max.width, max.height)
                           .with_environment(environment()));
    }

    EditorEnvironment environment() {
        EditorEnvironment env;
        env.clock = [this] { return loop.now(); };
        env.open_window = [this](NativeParentView, const paneweld::WindowOpenOptions& options,
                                 const paneweld::BuildHandler& build) {
            // Each opening adds a log; earlier ones stay in `windows` for tests that close and
            // reopen.
            windows.push_back(std::make_shared<WindowLog>());
            windows.back()->scale = window_scale;
            // A copy of the pointer for the back end, which then does not depend on the vector.
            auto log = windows.back();
            last_options = options;
            return paneweld::WindowHandle::open_with_backend(
                options, [log](paneweld::WindowState& s) { return std::make_unique<FakeBackend>(s, log); }, build);
        };
        env.make_renderer = [this](paneweld::Window&, std::uint32_t w, std::uint32_t h, DeviceLostFlag lost)
            -> std::unique_ptr<WindowRenderer> {
            // Logged before the failure check, so a test can also count attempts that yield no
            // renderer.
            render->sizes_made.push_back({w, h});
            if (render->fail) return nullptr;
            ++render->made;
            render->flag = lost;
            return std::make_unique<FakeRenderer>(render, w, h, std::move(lost));
        };
        // A path meant not to exist, so following a link in a test starts no browser.
        env.link_program = "/nonexistent/plarn-link-opener";
        return env;
    }

    // The parent is a dummy value; the fake window opener ignores it.
    void open() { editor->open(NativeParentView{1}, host_context(params, host)); }
    UiWindowHandler& handler() {
        UiWindowHandler* h = editor->core().handler();
        // A test that forgot to open the editor gets an exception in place of a null dereference.
        if (h == nullptr) throw std::logic_error("no open window");
        return *h;
    }
    paneweld::WindowState& state() {
        paneweld::WindowHandle* w = editor->core().window();
        if (w == nullptr || !w->shared_state()) throw std::logic_error("no open window");
        return *w->shared_state();
    }
    // The newest window's log. Call open() first: back() on an empty vector is undefined.
    WindowLog& window() { return *windows.back(); }
    void send(paneweld::Event e) { (void)state().trigger_event(std::move(e)); }
    void tick(int n = 1) {
        // Time moves in separate steps: tick(4) is four advances of 15 ms, not one jump of 60 ms,
        // so periodic work gets its turn at each.
        for (int i = 0; i < n; ++i) loop.advance(15ms);
    }

    paneweld::FakeRunLoop loop;
    paneweld::ScopedCurrentRunLoop scope;
    std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
    std::shared_ptr<HostLog> host = std::make_shared<HostLog>();
    std::shared_ptr<BodyLog> body = std::make_shared<BodyLog>();
    std::shared_ptr<RenderLog> render = std::make_shared<RenderLog>();
    std::vector<std::shared_ptr<WindowLog>> windows;
    std::optional<paneweld::WindowOpenOptions> last_options;
    double window_scale = 1.0;
    // Declared last and so destroyed first, while the loop, the logs and the parameters it uses
    // still exist.
    std::optional<UiEditor<FakeParams>> editor;
};

}  // namespace plarn::ui::test
