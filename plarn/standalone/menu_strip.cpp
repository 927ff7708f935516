/*
 * Draws the controller's menu tree with Dear ImGui in a strip window that grows over the client
 * area while a menu is open. Events are only queued as they arrive; the next frame hands them to
 * one GUI pass, which records the open menus, their rectangles and the chosen item. After drawing,
 * that item is performed and the X window is resized, shaped and grabbed to match. Open state
 * carries over from pass to pass, so a menu is refreshed once when it opens and not again while it
 * stays open.
 */
#include "plarn/standalone/menu_strip.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "plarn/core/log.hpp"
#include "plarn/ui/theme.hpp"
#include "plarn/ui/ui_window_handler.hpp"

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace plarn::standalone {
namespace {

constexpr std::string_view kLog = "standalone::menu";

ui::Modifiers modifiers_of(paneweld::Modifiers m) { return ui::convert_modifiers(m); }

}  // namespace

namespace menu {

// ImGui takes "##" in a label as the start of a hidden ID and draws nothing from there on, so
// titles pass through here before they become labels.
std::string escape_label(const std::string& title) {
    // A zero-width space between the two signs: the toolkit shows "##" and nothing
    // of the title is cut.
    std::string out;
    out.reserve(title.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        out += title[i];
        // Looking one sign ahead also covers longer runs: "###" gets two spaces, one after the
        // first sign and one after the second, so no pair is left touching.
        if (title[i] == '#' && i + 1 < title.size() && title[i + 1] == '#') out += "\xE2\x80\x8B";
    }
    return out;
}

}  // namespace menu

// The lost flag is shared with the renderer made later in pass(), which reads it to decide when to
// build a new one. No renderer exists until the first pass with a non-empty window.
MenuStripHandler::MenuStripHandler(MenuController& menu, double strip_points)
    : menu_(menu), strip_points_(strip_points), device_lost_(std::make_shared<std::atomic<bool>>(false)) {
    gui_ = ui::make_editor_gui_context(ui::default_theme());
}

MenuStripHandler::~MenuStripHandler() {
    // The context's textures live in the renderer's GL context: the context goes first.
    gui_.reset();
    renderer_.reset();
}

void MenuStripHandler::set_client_size(paneweld::Window& window, double width, double height) {
    if (width == client_width_ && height == client_height_) return;
    client_width_ = width;
    client_height_ = height;
    // While closed, the window keeps the strip's height whatever the client height is; the new
    // height is still stored and used when a menu next opens.
    window.resize(width, open_ ? std::max(height, strip_points_) : strip_points_);
    again_ = true;
}

void MenuStripHandler::on_frame(paneweld::Window& window) {
    try {
        if (!window.is_open()) return;
        const bool exposed = window.take_exposed();
        // An open menu forces a pass on each frame. That is also how closing is noticed: the first
        // pass in which no menu draws finds the open set empty.
        if (!(exposed || again_ || open_ || !pending_.empty())) return;
        pass(window);
    } catch (const std::exception& e) {
        log::error(kLog, std::string("menu strip pass failed: ") + e.what());
    }
}

void MenuStripHandler::pass(paneweld::Window& window) {
    const std::uint32_t pw = window.pixel_width();
    const std::uint32_t ph = window.pixel_height();
    // Leaving here, or below when no renderer can be made, keeps the queued input for a later
    // pass.
    if (pw == 0 || ph == 0) return;
    if (!renderer_ || *device_lost_) {
        renderer_.reset();
        // The flag is cleared before the new renderer gets it, otherwise the next pass would
        // discard that renderer as well.
        device_lost_->store(false);
        renderer_ = ui::make_gl_window_renderer(window, pw, ph, device_lost_);
        if (!renderer_) return;
    }
    if (renderer_->width() != pw || renderer_->height() != ph) renderer_->resize(pw, ph);
    for (ui::InputEvent& e : pending_) gui_->push(std::move(e));
    pending_.clear();

    // ImGui works in points and the window in pixels: 1600 pixels at scale 2 give a width of 800.
    // A scale that is not positive counts as 1, which avoids a division by zero.
    const double scale = window.backing_scale() > 0.0 ? window.backing_scale() : 1.0;
    ui::RawInput input;
    input.width = static_cast<float>(pw / scale);
    input.height = static_cast<float>(ph / scale);
    input.pixels_per_point = static_cast<float>(scale);
    open_now_.clear();
    popups_.clear();
    chosen_.reset();
    ui::PassOutput out;
    {
        // Ends the frame on every way out, including an exception from the GUI run or the
        // rendering, which on_frame() catches and logs.
        struct Frame {
            explicit Frame(ui::WindowRenderer& r) : renderer(r) { renderer.begin_frame(); }
            ~Frame() { renderer.end_frame(); }
            Frame(const Frame&) = delete;
            Frame& operator=(const Frame&) = delete;
            ui::WindowRenderer& renderer;
        } scope(*renderer_);
        out = gui_->run(input, [this](ui::GuiContext&) {
            // The bar is as high as the font plus twice this padding, so a 24-point strip with a
            // 13-point font needs 5.5. A font taller than the strip gets no padding.
            const float pad = std::max(0.0f, (static_cast<float>(strip_points_) - ImGui::GetFontSize()) * 0.5f);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad));
            if (ImGui::BeginMainMenuBar()) {
                Menu& bar = *menu_.main_menu();
                for (std::size_t i = 0; i < bar.items.size(); ++i) {
                    MenuItem& item = bar.items[i];
                    if (!item.submenu) continue;
                    // The index makes the ID unique, so two items with the same title don't share
                    // their state.
                    ImGui::PushID(static_cast<int>(i));
                    Menu& sub = *item.submenu;
                    if (ImGui::BeginMenu(menu::escape_label(item.title).c_str(), item.enabled)) {
                        // Only a menu that was not open in the previous pass is refreshed. It
                        // happens before drawing, so the rebuilt items already show in this pass.
                        if (open_menus_.count(&sub) == 0) menu_.will_open(sub);
                        open_now_.insert(&sub);
                        draw_menu(sub);
                        ImGui::EndMenu();
                    }
                    ImGui::PopID();
                }
                ImGui::EndMainMenuBar();
            }
            ImGui::PopStyleVar();
        });
        renderer_->render(out);
    }
    // Only a repaint due within 15 ms asks for the next frame; a longer delay is dropped. This
    // overwrites the old value, so it must come before the assignment below that follows an open
    // or close.
    again_ = out.repaint_after.has_value() && *out.repaint_after <= std::chrono::milliseconds(15);
    open_menus_ = open_now_;
    // Acting inside the pass would change the tree being drawn.
    if (chosen_) menu_.perform(*chosen_->first, chosen_->second);
    const bool open = !open_menus_.empty();
    if (open != open_) {
        set_open(window, open);
        again_ = true;
    } else if (open_) {
        // Submenus can open, close or move while the strip stays open, so the outline is checked
        // again after each such pass.
        shape(window);
    }
}

void MenuStripHandler::draw_menu(Menu& menu) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Kept in points for shape(). The bar has no entry here, because shape() adds the strip
    // itself.
    popups_.push_back({pos.x, pos.y, size.x, size.y});
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem& item = menu.items[i];
        ImGui::PushID(static_cast<int>(i));
        if (item.separator) {
            ImGui::Separator();
        } else if (item.submenu) {
            Menu& sub = *item.submenu;
            if (ImGui::BeginMenu(menu::escape_label(item.title).c_str(), item.enabled)) {
                if (open_menus_.count(&sub) == 0) menu_.will_open(sub);
                open_now_.insert(&sub);
                draw_menu(sub);
                ImGui::EndMenu();
            }
        } else {
            const std::string shortcut =
                item.key_equivalent.empty() ? std::string() : menu::shortcut_label(item.key_equivalent);
            if (ImGui::MenuItem(menu::escape_label(item.title).c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                item.checked, item.enabled)) {
                chosen_ = std::make_pair(&menu, i);
            }
        }
        ImGui::PopID();
    }
}

void MenuStripHandler::set_open(paneweld::Window& window, bool open) {
    open_ = open;
    ::Display* dpy = window.x_display();
    const unsigned long w = window.x_window();
    if (dpy == nullptr || w == 0) return;
    if (open) {
        // Cut first, then grow: the editor below is never covered whole, which would
        // stop it painting.
        shape(window);
        window.resize(client_width_, std::max(client_height_, strip_points_));
        XRaiseWindow(dpy, w);
        // With owner events off, clicks outside the strip are reported to this window too, which
        // lets ImGui close the menu. The result is kept so that closing releases only a grab that
        // succeeded.
        grabbed_ = XGrabPointer(dpy, w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    } else {
        if (grabbed_) XUngrabPointer(dpy, CurrentTime);
        grabbed_ = false;
        // A mask of None removes the bounding shape and makes the window a plain rectangle again.
        // Clearing the remembered outline makes the next opening send its shape, even if it equals
        // the last one.
        XShapeCombineMask(dpy, w, ShapeBounding, 0, 0, None, ShapeSet);
        shaped_.clear();
        window.resize(client_width_, strip_points_);
    }
    XFlush(dpy);
}

void MenuStripHandler::shape(paneweld::Window& window) {
    ::Display* dpy = window.x_display();
    const unsigned long w = window.x_window();
    if (dpy == nullptr || w == 0) return;
    const double scale = window.backing_scale() > 0.0 ? window.backing_scale() : 1.0;
    std::vector<XRectangleLike> rects;
    const auto px = [scale](float v) { return static_cast<int>(std::lround(v * scale)); };
    // X rectangles have 16-bit fields, so sizes are capped at 65535 and popup positions held
    // within 0 to 32767; a popup at x = -3 is cut from 0.
    rects.push_back({0, 0, static_cast<unsigned short>(std::min<std::uint32_t>(window.pixel_width(), 65535)),
                     static_cast<unsigned short>(std::min<long>(px(static_cast<float>(strip_points_)), 65535))});
    for (const Rect& r : popups_) {
        rects.push_back({static_cast<short>(std::clamp(px(r.x), 0, 32767)), static_cast<short>(std::clamp(px(r.y), 0, 32767)),
                         static_cast<unsigned short>(std::clamp(px(r.w), 0, 65535)),
                         static_cast<unsigned short>(std::clamp(px(r.h), 0, 65535))});
    }
    const auto same = [](const XRectangleLike& a, const XRectangleLike& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    // An unchanged outline sends nothing to the server, which matters because this runs on each
    // frame with an open menu.
    if (rects.size() == shaped_.size() && std::equal(rects.begin(), rects.end(), shaped_.begin(), same)) return;
    shaped_ = rects;
    std::vector<XRectangle> xr;
    for (const XRectangleLike& r : rects) xr.push_back({r.x, r.y, r.width, r.height});
    XShapeCombineRectangles(dpy, w, ShapeBounding, 0, 0, xr.data(), static_cast<int>(rects.size()), ShapeSet,
                            Unsorted);
}

// Turns window events into queued GUI input and reports each one as ignored, even those it used.
// Buttons other than the left one are not queued.
paneweld::EventStatus MenuStripHandler::on_event(paneweld::Window&, const paneweld::Event& event) {
    const paneweld::EventStatus ignored{paneweld::EventStatus::Kind::Ignored};
    if (const auto* m = std::get_if<paneweld::MouseEvent>(&event)) {
        if (const auto* moved = std::get_if<paneweld::mouse::CursorMoved>(m)) {
            // Button events are queued with the last position stored here, so moves have to be
            // recorded even when no menu is open.
            pointer_x_ = static_cast<float>(moved->position.x);
            pointer_y_ = static_cast<float>(moved->position.y);
            pending_.emplace_back(ui::input::PointerMoved{pointer_x_, pointer_y_});
        } else if (const auto* down = std::get_if<paneweld::mouse::ButtonPressed>(m)) {
            if (down->button.kind != paneweld::MouseButton::Kind::Left) return ignored;
            pending_.emplace_back(
                ui::input::Button{pointer_x_, pointer_y_, ui::PointerButton::Primary, true, modifiers_of(down->modifiers)});
        } else if (const auto* up = std::get_if<paneweld::mouse::ButtonReleased>(m)) {
            if (up->button.kind != paneweld::MouseButton::Kind::Left) return ignored;
            pending_.emplace_back(
                ui::input::Button{pointer_x_, pointer_y_, ui::PointerButton::Primary, false, modifiers_of(up->modifiers)});
        } else if (std::holds_alternative<paneweld::mouse::CursorLeft>(*m)) {
            // With a menu open the pointer may leave the window while the grab still reports its
            // moves, so ImGui is not told that it has gone.
            if (!open_) pending_.emplace_back(ui::input::PointerGone{});
        }
        return ignored;
    }
    if (const auto* w = std::get_if<paneweld::WindowEvent>(&event)) {
        if (std::holds_alternative<paneweld::window::Resized>(*w)) again_ = true;
    }
    return ignored;
}

}  // namespace plarn::standalone
