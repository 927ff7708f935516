// The factory an Audio Unit host finds by name (the registration's factoryFunction).
// It lives in the shared target's own sources, since the archives' symbols are
// hidden and an unreferenced archive member would be dropped.
#include "plarn/au/au_cf_properties.hpp"
#include "plarn/au/au_component.hpp"
#include "plarn/au/libparvolent/libparvolent_exports.hpp"

extern "C" PLARN_EXPORT AudioComponentPlugInInterface* PlarnAUFactory(const AudioComponentDescription* description) {
    return plarn::au::au_factory(description);
}

// The Objective-C class a host loads from the bundle the CocoaUI property names.
extern "C" PLARN_EXPORT const char* plarn_au_view_factory_class_name() {
    return plarn::au::view_factory_class_name();
}
