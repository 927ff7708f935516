#include "plugins/parvolent/gui/editor_panels.hpp"

// The panels are drawn in their own files: the header in header_bar.cpp, the module
// halves in module_half_panel.cpp, the strip in strip.cpp.
