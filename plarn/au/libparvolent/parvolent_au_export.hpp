#pragma once
// The product as the Audio Unit runtime names it: the type name in every panic
// line and the identity it registers with.
#include <string_view>

#include "plarn/au/au_wrapper_instance.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"

namespace plarn::au {

template <>
struct AuExport<parvolent::Parvolent> {
    static constexpr std::string_view type_name = "parvolent::__plarn_runtime::__ZizUrizeWrapper";
    static PluginIdentity identity() { return parvolent::identity(); }
};

}  // namespace plarn::au
