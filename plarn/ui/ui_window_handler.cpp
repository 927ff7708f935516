/*
 * Runs one open editor window: events become queued input and state changes, and each tick's frame
 * decides whether to paint and runs a pass of the body. Event handling never paints; it leaves
 * flags and pending input for a later frame. Sizes travel through the shared cell: a window resize
 * stores its fitted size there, and frame applies any value that differs from the current one.
 * When the loss flag is set, the next frame replaces both the GUI context and the renderer. Both
 * entry points catch and log exceptions, so none reaches the windowing layer.
 */
#include "plarn/ui/ui_window_handler.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <string>

#include <imgui.h>

#include "plarn/core/log.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/open_url.hpp"
#include "plarn/ui/ui_renderer.hpp"

namespace plarn::ui {
namespace {

constexpr const char* kLog = "plarn_ui::editor";
// Pointer positions and pixel scrolls are divided by the zoom, so a factor of zero must not get
// through.
constexpr float kMinZoom = 0.1f;

// Merges several lambdas into one visitor for std::visit. A lambda naming the exact type wins over
// a generic one, which is how the mouse visitor below can end in a catch-all.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The width is widened before the shift, since shifting a 32-bit value by 32 is undefined. Width 1
// and height 2 give 4294967298, and unpack reverses it.
std::uint64_t pack(EditorSize s) noexcept { return (std::uint64_t{s.width} << 32) | s.height; }
EditorSize unpack(std::uint64_t v) noexcept {
    return {static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v & 0xFFFFFFFFu)};
}

// Call it only inside a catch block: it rethrows the current exception to read its text, and with
// none active that would terminate the program. The outer catch drops failures of the logging
// itself.
void log_failure(const char* where) noexcept {
    try {
        std::string text = "the editor's ";
        text += where;
        text += " failed: ";
        try {
            throw;
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "<non-string panic payload>";
        }
        log::error(kLog, text);
    } catch (...) {
    }
}

// A button without a counterpart gives none; the callers then queue no event but still capture the
// click.
std::optional<PointerButton> map_button(const paneweld::MouseButton& b) noexcept {
    using K = paneweld::MouseButton::Kind;
    switch (b.kind) {
        case K::Left: return PointerButton::Primary;
        case K::Right: return PointerButton::Secondary;
        case K::Middle: return PointerButton::Middle;
        case K::Back: return PointerButton::Extra1;
        case K::Forward: return PointerButton::Extra2;
        case K::Other: return std::nullopt;
    }
    return std::nullopt;
}

// One text event per code point; control characters (C0, DEL and C1) are no text:
// Ctrl+letter arrives as one of them.
void push_text(std::vector<InputEvent>& out, const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        // The lead byte tells the length of the UTF-8 sequence: 0xC3 0xA9 (é) has a lead from 0xC0
        // up and below 0xE0, so n is 2.
        if (b0 >= 0xF0) {
            n = 4;
        } else if (b0 >= 0xE0) {
            n = 3;
        } else if (b0 >= 0xC0) {
            n = 2;
        }
        // A sequence cut off at the end of the string is shortened, so no read goes past it.
        n = std::min(n, s.size() - i);
        char32_t c = b0;
        // Only two-byte forms need decoding, because the C1 controls are encoded that way: 0xC2
        // 0x85 gives (2 << 6) | 5 = 0x85 and is dropped. For complete longer forms c stays the
        // lead byte, at least 0xE0, which passes the control test.
        if (n == 2) c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!control) out.emplace_back(input::Text{s.substr(i, n)});
        i += n;
    }
}

// The window's physical side in pixels, as a window rounds it.
EditorSize physical_of(double scale, EditorSize logical) noexcept {
    return {window_pixels(scale, logical.width), window_pixels(scale, logical.height)};
}

}  // namespace

// Rounds halves away from zero and clamps before the cast, since casting a double outside the
// target's range is undefined. 2.5 gives 3, -4 with lo 1 gives 1, and 5e9 gives 4294967295.
std::uint32_t saturating_u32(double value, std::uint32_t lo) noexcept {
    constexpr double kMax = 4294967295.0;
    const double r = std::round(value);
    if (!(r >= static_cast<double>(lo))) return lo;  // NaN too
    if (r >= kMax) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(r);
}

// Never returns zero, a side the renderer's resize ignores. 333 points at scale 1.5 are 499.5, so
// 500 pixels; a side of 0 counts as 1.
std::uint32_t window_pixels(double scale, std::uint32_t side) noexcept {
    return saturating_u32(scale * static_cast<double>(std::max<std::uint32_t>(side, 1)), 1);
}

// Letters lose their case and digits map by offset, so Key must keep Num0 to Num9 and A to Z
// consecutive: 'c' is Key::A + 2. Punctuation and longer text give no key and reach the toolkit as
// text alone.
std::optional<Key> convert_key(const paneweld::Key& key) noexcept {
    using paneweld::NamedKey;
    if (const std::string* text = key.text()) {
        if (text->size() != 1) return std::nullopt;
        const char c = (*text)[0];
        if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
        if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
        if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        return std::nullopt;
    }
    switch (std::get<NamedKey>(key.value)) {
        case NamedKey::Enter: return Key::Enter;
        case NamedKey::Tab: return Key::Tab;
        case NamedKey::Backspace: return Key::Backspace;
        case NamedKey::Delete: return Key::Delete;
        case NamedKey::Escape: return Key::Escape;
        case NamedKey::ArrowDown: return Key::ArrowDown;
        case NamedKey::ArrowLeft: return Key::ArrowLeft;
        case NamedKey::ArrowRight: return Key::ArrowRight;
        case NamedKey::ArrowUp: return Key::ArrowUp;
        case NamedKey::End: return Key::End;
        case NamedKey::Home: return Key::Home;
        case NamedKey::PageDown: return Key::PageDown;
        case NamedKey::PageUp: return Key::PageUp;
        default: return std::nullopt;
    }
}

// Meta sets both mac_cmd and command, while Ctrl sets only ctrl.
Modifiers convert_modifiers(paneweld::Modifiers m) noexcept {
    using W = paneweld::Modifiers;
    Modifiers out;
    out.alt = m.contains(W::kAlt);
    out.ctrl = m.contains(W::kControl);
    out.shift = m.contains(W::kShift);
    out.mac_cmd = m.contains(W::kMeta);
    out.command = m.contains(W::kMeta);
    return out;
}

std::unique_ptr<GuiContext> make_editor_gui_context(const Theme& theme) {
    auto gui = std::make_unique<GuiContext>();
    gui->set_theme(theme);
    // Ctrl is the shortcut key here, whatever ImGui was built for.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // GetIO works on ImGui's global current context, so this one is made current just for the
    // write. Putting the previous one back keeps other ImGui users in the process undisturbed.
    ImGui::SetCurrentContext(gui->imgui());
    ImGui::GetIO().ConfigMacOSXBehaviors = false;
    ImGui::SetCurrentContext(previous);
    return gui;
}

// Missing inputs get substitutes in the body, so later code dereferences them unchecked. Two have
// none: a null renderer is allowed, and frame then drops input instead of painting, while the body
// cell is locked without a test and must not be null. The pointer starts at -FLT_MAX, ImGui's mark
// for no position, so a press before any movement hits nothing.
UiWindowHandler::UiWindowHandler(HandlerInputs in)
    : ids_(std::move(in.ids)),
      last_values_(std::move(in.values)),
      renderer_(std::move(in.renderer)),
      theme_(in.theme),
      gui_(std::move(in.gui)),
      size_cell_(std::move(in.size_cell)),
      scale_(std::move(in.scale)),
      device_lost_(std::move(in.device_lost)),
      body_(std::move(in.body)),
      plugin_(std::move(in.plugin)),
      font_(in.font),
      current_(in.size),
      min_(in.min_size),
      max_(in.max_size),
      aspect_(in.aspect),
      pointer_x_(-FLT_MAX),
      pointer_y_(-FLT_MAX),
      env_(std::move(in.env)) {
    start_ = now();
    if (!gui_) gui_ = make_editor_gui_context(theme_);
    if (!size_cell_) size_cell_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (!scale_) scale_ = std::make_shared<gui::EditorScale>(1.0);
    if (!device_lost_) device_lost_ = std::make_shared<std::atomic<bool>>(false);
    last_scale_ = static_cast<float>(scale_->value());
    // The pending list is reused from tick to tick.
    pending_.reserve(64);
}

UiWindowHandler::~UiWindowHandler() {
    // The renderer's GL objects belong to the GUI context's textures: the context goes
    // first, while the renderer's GL context still exists to delete them in.
    gui_.reset();
    renderer_.reset();
}

// The handler keeps taking events and size requests afterwards, but frame throws input away until
// a rebuild supplies a renderer.
void UiWindowHandler::release_renderer() noexcept {
    renderer_.reset();
    pending_.clear();
}

float UiWindowHandler::zoom() const noexcept { return std::max(gui_->zoom_factor(), kMinZoom); }

// When the pass throws, redraw_needed_ has not been cleared yet, so a repaint asked for through it
// is tried again on the next tick. Input already pushed to the toolkit is not queued a second
// time.
void UiWindowHandler::run_frame(paneweld::Window& window) noexcept {
    try {
        frame(window);
    } catch (...) {
        log_failure("frame");
    }
}

// Replaces the renderer and GUI context at the size and scale last in use, not at what the window
// reports. If the factory returns null, the window stays open and unpainted.
void UiWindowHandler::rebuild(paneweld::Window& window) {
    // The new flag exists before the old renderer goes: a device that reports its own
    // destruction then flags the old one, which nobody reads any more.
    DeviceLostFlag fresh = std::make_shared<std::atomic<bool>>(false);
    renderer_.reset();
    const double s = static_cast<double>(last_scale_);
    const std::uint32_t pw = window_pixels(s, current_.width);
    const std::uint32_t ph = window_pixels(s, current_.height);
    std::unique_ptr<GuiContext> gui = make_editor_gui_context(theme_);
    // The new context carries nothing over from the old one, so the font is applied again, as the
    // theme is.
    if (!font_.empty()) apply_font(*gui, font_);
    // The old context's textures were made in the old GL context: it goes before the
    // new renderer makes its own.
    gui_.reset();
    renderer_ = env_.make_renderer ? env_.make_renderer(window, pw, ph, fresh)
                                   : make_gl_window_renderer(window, pw, ph, fresh);
    gui_ = std::move(gui);
    device_lost_ = std::move(fresh);
    log::warn(kLog, "device-loss recovery rebuilt the renderer");
    redraw_needed_ = true;
}

// The window is resized in logical points and the renderer in pixels. The hint avoids rounding
// twice: a window of 502 pixels at scale 1.5 is 335 points, which would convert back to 503.
void UiWindowHandler::apply_resize(paneweld::Window& window, EditorSize request, double scale,
                                   std::optional<EditorSize> physical_hint) {
    window.resize(static_cast<double>(request.width), static_cast<double>(request.height));
    const EditorSize physical = physical_hint ? *physical_hint : physical_of(scale, request);
    if (renderer_ && physical.width != 0 && physical.height != 0) renderer_->resize(physical.width, physical.height);
}

// A stored value moves only when its change is reported, so a slow drift adds up until it passes
// the tolerance and is still noticed. The loop does not stop at the first change: all stored
// values are brought up to date in one tick.
bool UiWindowHandler::poll_params() {
    bool changed = false;
    EditorBridge* bridge = plugin_.bridge.get();
    if (bridge == nullptr) return false;
    const std::size_t n = std::min(ids_.size(), last_values_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double v = bridge->get_param(ids_[i]);
        if (std::fabs(v - last_values_[i]) > kParamTolerance) {
            last_values_[i] = v;
            changed = true;
        }
    }
    return changed;
}

// A chain of gates in which a return leaves the remaining work for a later tick. The order
// matters: host requests and device loss are handled even while the window is hidden, sizes before
// painting, and the checks that use up a change come last.
void UiWindowHandler::frame(paneweld::Window& window) {
    const Clock::time_point t = now();

    // 1. A size the host should know about (one per mismatch).
    if (pending_host_request_) {
        const EditorSize r = *pending_host_request_;
        // Cleared before the call, so a request queued while the host answers is not wiped. A
        // refusal is not retried.
        pending_host_request_.reset();
        if (plugin_.bridge) (void)plugin_.bridge->request_resize(r.width, r.height);
    }

    // 2. A lost device is rebuilt, and this tick ends.
    if (device_lost_->load()) {
        rebuild(window);
        return;
    }

    // 3. Nothing drawn now could be seen.
    if (!window.is_visible()) return;

    // 5. A size request waits until it holds still; a change settles for 300 ms.
    const EditorSize request = unpack(size_cell_->load(std::memory_order_relaxed));
    if (request.width != 0 && request.height != 0 && request != current_) {
        // A value unlike the last one seen starts the debounce and waits; if the next tick finds
        // it unchanged, it is applied. One that differs on every tick is applied once
        // kResizeDebounce has passed since the start, so a long drag still takes effect in steps.
        const bool same = request == last_request_;
        if (!same) last_size_change_ = t;
        last_request_ = request;
        bool elapsed = false;
        if (!debounce_start_) {
            debounce_start_ = t;
        } else {
            elapsed = t - *debounce_start_ >= kResizeDebounce;
        }
        if (!same && !elapsed) return;
        debounce_start_.reset();
        // The window's own pixels stand for the request only when the request is the
        // window's size: a size fitted to the limits is not, and the window's pixels
        // then are those of the size being replaced.
        std::optional<EditorSize> hint;
        if (last_physical_.width != 0 && last_physical_.height != 0 && last_fitted_ == request && !last_fit_changed_) {
            hint = last_physical_;
        }
        apply_resize(window, request, scale_->value(), hint);
        current_ = request;
        // Starts the settling time again. The redraw flag outlives the ticks skipped meanwhile and
        // paints the new size afterwards.
        last_size_change_ = t;
        redraw_needed_ = true;
        return;
    }
    // The cell holds no differing size, so the next request begins a fresh debounce.
    debounce_start_.reset();
    if (last_size_change_ && t - *last_size_change_ < kResizeSettle) return;

    // 6. An unfocused window paints no faster than it presents.
    if (!focused_) {
        // Stands before poll_params on purpose: that call overwrites its stored values when it
        // reports a change, so returning after it would lose the repaint.
        const auto next = pacer_.next_paint();
        if (next && *next > t) return;
    }

    // 7. Parameters.
    const bool params_changed = poll_params();

    // 8. Anything to paint? X keeps no pixels of ours, so an exposure is one.
    const bool exposed = window.take_exposed();
    // Compared as float because last_scale_ is one: a scale of 1.1 kept as a double would differ
    // from its float copy on each tick and repaint without end.
    const float scale_now = static_cast<float>(scale_->value());
    const bool scale_changed = !(scale_now == last_scale_);
    bool paint_now = redraw_needed_ || exposed || params_changed || !pending_.empty() || scale_changed;
    // The deadline comes from the previous pass: one that asked for a repaint after 50 ms gets it
    // on the first tick at or past that time, without any input.
    if (!paint_now && redraw_deadline_ && t >= *redraw_deadline_) paint_now = true;
    if (!paint_now) return;

    // 9. Without a renderer no pass will ever take input: drop it.
    if (!renderer_) {
        redraw_needed_ = false;
        pending_.clear();
        pacer_.record_acquire(std::chrono::nanoseconds(0), t);
        redraw_deadline_.reset();
        return;
    }

    // 10. The surface follows the scale.
    if (scale_changed) {
        // Updated before painting, because paint hands last_scale_ to the toolkit: surface and
        // layout must use the same scale. 400 points at scale 2 need 800 pixels.
        last_scale_ = scale_now;
        const double s = static_cast<double>(last_scale_);
        renderer_->resize(window_pixels(s, current_.width), window_pixels(s, current_.height));
    }
    paint(t);
}

// Needs a renderer, which frame has checked. The times it records count from t, the start of the
// tick, not from the end of the swap.
void UiWindowHandler::paint(Clock::time_point t) {
    // 11. Input for the toolkit.
    for (InputEvent& e : pending_) gui_->push(std::move(e));
    pending_.clear();
    RawInput input;
    // Sizes go in as logical points; pixels_per_point turns them into pixels.
    input.width = static_cast<float>(current_.width);
    input.height = static_cast<float>(current_.height);
    const double since = std::chrono::duration<double>(t - start_).count();
    // Stays at zero should the clock read earlier than start_.
    input.time = since > 0.0 ? since : 0.0;
    input.predicted_dt = 1.0f / 60.0f;
    input.pixels_per_point = last_scale_;
    input.focused = focused_;

    std::optional<std::chrono::nanoseconds> delay;
    {
        // A guard, so that end_frame runs even when the body throws and the host gets its GL
        // context back. It spans both the pass and the render, which need the renderer's context
        // current.
        struct Frame {
            explicit Frame(WindowRenderer& r) : renderer(r) { renderer.begin_frame(); }
            ~Frame() { renderer.end_frame(); }
            Frame(const Frame&) = delete;
            Frame& operator=(const Frame&) = delete;
            WindowRenderer& renderer;
        } scope(*renderer_);

        // 12. The pass.
        const PassOutput out = gui_->run(input, [this](GuiContext& ctx) {
            // The editor shares this body, so the lock is held for the whole call. With no body
            // inside, the pass still runs and draws none.
            auto ui = body_->lock();
            if (*ui) (*ui)->ui(ctx, plugin_);
        });

        // 13. Output: the next repaint and the links.
        delay = out.repaint_after;
        for (const std::string& url : out.open_urls) {
            // A URL that openable_link turns down is skipped without a message.
            if (std::optional<std::string> link = openable_link(url)) {
                (void)start_link_thread(env_.link_program, std::move(*link));
            }
        }

        // 14. Paint.
        renderer_->render(out);
    }

    // 15.
    redraw_needed_ = false;
    pacer_.record_acquire(renderer_ ? renderer_->last_acquire() : std::chrono::nanoseconds(0), t);

    // 16.
    if (delay && *delay <= std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxRedrawDelay)) {
        redraw_deadline_ = t + *delay;
    } else {
        redraw_deadline_.reset();
    }
}

paneweld::EventStatus UiWindowHandler::on_event(paneweld::Window&, const paneweld::Event& e) {
    try {
        return event(e);
    } catch (...) {
        log_failure("event handling");
        return paneweld::EventStatus::ignored();
    }
}

// Turns the window's pixels into points and fits them to the limits: 800x600 pixels at scale 2 are
// 400x300 points. If fit_size answers 500x300 instead, that size goes to the host on the next
// frame and into the cell.
paneweld::EventStatus UiWindowHandler::resized(const paneweld::WindowInfo& info) {
    const EditorSize physical{info.physical_width, info.physical_height};
    // A real change of pixels also holds painting back for the settling time.
    if (physical != last_physical_) last_size_change_ = now();
    const float s = static_cast<float>(info.scale);
    // The floor is 0 here, unlike in window_pixels: an empty window stays empty and fit_size
    // decides what to make of it.
    const EditorSize logical{saturating_u32(static_cast<double>(std::round(static_cast<float>(physical.width) / s)), 0),
                             saturating_u32(static_cast<double>(std::round(static_cast<float>(physical.height) / s)), 0)};
    last_physical_ = physical;
    // Throws when a minimum exceeds its maximum; on_event logs that and answers Ignored.
    const EditorSize fitted = editor::fit_size(logical.width, logical.height, min_, max_, aspect_);
    if (fitted == logical) {
        resize_request_pending_ = false;
    } else {
        // Asks the host once, then stays silent until a size fits again, so a host that keeps
        // sending unfit sizes is not answered each time.
        if (!resize_request_pending_) pending_host_request_ = fitted;
        resize_request_pending_ = true;
    }
    // Reached only if fit_size did not throw, so scale, fitted size and cell change together or
    // not at all.
    scale_->set(info.scale);
    last_fitted_ = fitted;
    last_fit_changed_ = fitted != logical;
    // current_ is left alone: frame finds the cell differing from it and adopts the size there, so
    // a resize from the host and a set_size take the same path.
    size_cell_->store(pack(fitted), std::memory_order_relaxed);
    return paneweld::EventStatus::ignored();
}

paneweld::EventStatus UiWindowHandler::event(const paneweld::Event& e) {
    using paneweld::EventStatus;
    namespace mouse = paneweld::mouse;
    namespace window = paneweld::window;
    const EventStatus captured = EventStatus::captured();
    const EventStatus ignored = EventStatus::ignored();

    if (const auto* m = std::get_if<paneweld::MouseEvent>(&e)) {
        return std::visit(
            Overloaded{
                [&](const mouse::CursorMoved& c) {
                    modifiers_ = convert_modifiers(c.modifiers);
                    // With a zoom of 2, position 100 becomes 50. The result is kept because button
                    // events bring no position of their own.
                    const float z = zoom();
                    pointer_x_ = static_cast<float>(c.position.x) / z;
                    pointer_y_ = static_cast<float>(c.position.y) / z;
                    pending_.emplace_back(input::PointerMoved{pointer_x_, pointer_y_});
                    return captured;
                },
                [&](const mouse::ButtonPressed& b) {
                    // A click counts as focus without waiting for a Focused event; the pacer reset
                    // and redraw flag then let the response show promptly.
                    focused_ = true;
                    pacer_.reset();
                    redraw_needed_ = true;
                    modifiers_ = convert_modifiers(b.modifiers);
                    if (auto button = map_button(b.button)) {
                        pending_.emplace_back(input::Button{pointer_x_, pointer_y_, *button, true, modifiers_});
                    }
                    return captured;
                },
                [&](const mouse::ButtonReleased& b) {
                    modifiers_ = convert_modifiers(b.modifiers);
                    if (auto button = map_button(b.button)) {
                        pending_.emplace_back(input::Button{pointer_x_, pointer_y_, *button, false, modifiers_});
                    }
                    return captured;
                },
                [&](const mouse::WheelScrolled& w) {
                    modifiers_ = convert_modifiers(w.modifiers);
                    float dx = w.delta.x;
                    float dy = w.delta.y;
                    // A line counts as 20 points whatever the zoom, so -3 lines give -60; a pixel
                    // delta is divided, so 30 at zoom 2 gives 15.
                    if (w.delta.unit == paneweld::ScrollDelta::Unit::Lines) {
                        dx *= 20.0f;
                        dy *= 20.0f;
                    } else {
                        const float z = zoom();
                        dx /= z;
                        dy /= z;
                    }
                    pending_.emplace_back(input::Wheel{dx, dy, modifiers_});
                    return captured;
                },
                [&](const mouse::CursorLeft&) {
                    // The stored position stays, so a button released outside the window still
                    // reports the last place seen.
                    pending_.emplace_back(input::PointerGone{});
                    return captured;
                },
                [&](const auto&) { return ignored; },  // entered, drags
            },
            *m);
    }
    if (const auto* k = std::get_if<paneweld::KeyboardEvent>(&e)) {
        modifiers_ = convert_modifiers(k->modifiers);
        const bool down = k->state == paneweld::KeyState::Down;
        // Text comes only from presses, and not with Meta held, where the key is a shortcut. An
        // ordinary letter yields both a text event and, below, a key event.
        if (down && !k->modifiers.contains(paneweld::Modifiers::kMeta)) {
            if (const std::string* text = k->key.text()) push_text(pending_, *text);
        }
        // Releases are queued as well, or the toolkit would go on treating the key as held.
        if (auto key = convert_key(k->key)) {
            pending_.emplace_back(input::KeyEvent{*key, down, k->repeat, modifiers_});
        }
        // Always captured: keys never pass on to the host's window.
        return captured;
    }
    // The alternative left after mouse and keyboard; std::get throws on any other, which on_event
    // would log.
    const auto& w = std::get<paneweld::WindowEvent>(e);
    return std::visit(Overloaded{
                          [&](const window::Resized& r) { return resized(r.info); },
                          [&](const window::Focused&) {
                              focused_ = true;
                              pacer_.reset();
                              redraw_needed_ = true;
                              return captured;
                          },
                          [&](const window::Unfocused&) {
                              focused_ = false;
                              return captured;
                          },
                          [&](const window::WillClose&) { return ignored; },
                      },
                      w);
}

// ---- the GL renderer ------------------------------------------------------------------

namespace {

// Fits UiRenderer to the handler's interface. current_ is declared after r_, so it is destroyed
// first and the caller's context returns before the renderer goes.
class GlWindowRenderer final : public WindowRenderer {
public:
    explicit GlWindowRenderer(std::unique_ptr<UiRenderer> r) : r_(std::move(r)) {}
    // The result of making the context current is not checked here: if it failed, the pass still
    // runs and render returns early after its own attempt.
    void begin_frame() override { current_.emplace(*r_); }
    void end_frame() noexcept override { current_.reset(); }
    void render(const PassOutput& out) override { r_->render(out); }
    void resize(std::uint32_t w, std::uint32_t h) override { r_->resize(w, h); }
    std::uint32_t width() const noexcept override { return r_->width(); }
    std::uint32_t height() const noexcept override { return r_->height(); }
    std::chrono::nanoseconds last_acquire() const noexcept override { return r_->last_acquire(); }

private:
    std::unique_ptr<UiRenderer> r_;
    std::optional<UiRenderer::Current> current_;
};

}  // namespace

std::unique_ptr<WindowRenderer> make_gl_window_renderer(paneweld::Window& window, std::uint32_t width,
                                                        std::uint32_t height, DeviceLostFlag lost) {
    const paneweld::SurfaceTarget target = window.surface_target();
    // Without an X display or window there is nothing to draw on, and the handler runs with no
    // renderer.
    if (target.display == nullptr || target.window == 0) return nullptr;
    auto r = UiRenderer::from_window(reinterpret_cast<gui::XDisplay*>(target.display), target.window,
                                     target.visual_id, width, height, std::move(lost));
    // Checked here so that a GlWindowRenderer always holds a renderer; its methods dereference r_
    // without a test.
    if (!r) return nullptr;
    return std::make_unique<GlWindowRenderer>(std::move(r));
}

}  // namespace plarn::ui
