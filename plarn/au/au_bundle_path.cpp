// The names the CocoaUI property hands out, kept apart from the property code so
// that a test can link them without the registration records.
#include "plarn/au/au_cf_properties.hpp"

namespace plarn::au {

const char* view_factory_class_name() noexcept { return "PlarnAUCocoaViewProxy_parvolent"; }

std::string bundle_path_of(std::string_view library_path) {
    std::string path(library_path);
    for (int cut = 0; cut < 3; ++cut) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return "/";
        path.resize(slash);
    }
    return path;
}

}  // namespace plarn::au
