#pragma once
// The menu bar drawn in the window: a strip across the top of the client area,
// drawn with the editor's toolkit in a GUI context and renderer of its own, over
// the neutral menu model (menu_controller.hpp).
//
// The toolkit draws a popup only inside its own window, so while a menu is open
// the strip's window grows over the whole client area, cut (X Shape extension) to
// the strip and the open popups, and grabs the pointer, so a click anywhere else
// closes the menu. An idle strip runs no pass: only input, an open menu, or a pass
// that asked for another one make it paint.
//
// Everything here is [main-thread].
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paneweld/window.hpp"
#include "plarn/standalone/menu_controller.hpp"
#include "plarn/ui/editor_environment.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::standalone {

// The strip's height in points.
inline constexpr double kMenuStripPoints = 20.0;

namespace menu {
// [any-thread] A title the toolkit shows as it is: "##" would end the shown part.
std::string escape_label(const std::string& title);
}  // namespace menu

// Xlib's XRectangle, declared here without Xlib's headers.
struct XRectangleLike {
    short x, y;
    unsigned short width, height;
};

class MenuStripHandler final : public paneweld::WindowHandler {
public:
    MenuStripHandler(MenuController& menu, double strip_points);
    ~MenuStripHandler() override;

    void on_frame(paneweld::Window& window) override;
    paneweld::EventStatus on_event(paneweld::Window& window, const paneweld::Event& event) override;

    // The client area the strip spans (and covers while a menu is open), in points.
    void set_client_size(paneweld::Window& window, double width, double height);
    bool menu_open() const noexcept { return open_; }

private:
    struct Rect {
        float x, y, w, h;
    };
    void pass(paneweld::Window& window);
    void draw_menu(Menu& menu);
    void set_open(paneweld::Window& window, bool open);
    void shape(paneweld::Window& window);

    MenuController& menu_;
    double strip_points_;
    double client_width_ = 0.0;
    double client_height_ = 0.0;
    std::unique_ptr<ui::GuiContext> gui_;
    std::unique_ptr<ui::WindowRenderer> renderer_;
    ui::DeviceLostFlag device_lost_;
    std::vector<ui::InputEvent> pending_;
    float pointer_x_ = -1.0f;
    float pointer_y_ = -1.0f;
    bool again_ = true;  // the first pass paints the strip
    bool open_ = false;
    bool grabbed_ = false;
    std::set<const Menu*> open_menus_;
    std::set<const Menu*> open_now_;
    std::vector<Rect> popups_;
    // The last shape given to X (x, y, width, height each), to send only changes.
    std::vector<XRectangleLike> shaped_;
    std::optional<std::pair<Menu*, std::size_t>> chosen_;
};

}  // namespace plarn::standalone
