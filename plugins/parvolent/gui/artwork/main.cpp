// parvolent_artwork DIR: draws the editor's twelve images into DIR (build time only).
#include <cstdio>
#include <exception>
#include <string>

#include "plugins/parvolent/gui/artwork/artwork.hpp"
#include "tolvane/gui/kit_images.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: parvolent_artwork DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Anything thrown while drawing or writing, such as the std::runtime_error for a font that is
    // not embedded, ends as a message and exit status 1, apart from the 2 for wrong arguments.
    // Images written before the failure stay in DIR.
    try {
        for (const auto& info : tolvane::gui::kKitImages)
            parvolent::artwork::write_png(dir + "/" + std::string(info.file_name),
                                          parvolent::artwork::draw_kit_image(info.image), true);
        parvolent::artwork::write_png(dir + "/skin.png", parvolent::artwork::draw_skin(), false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parvolent_artwork: %s\n", e.what());
        return 1;
    }
    return 0;
}
