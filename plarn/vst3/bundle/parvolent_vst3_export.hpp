#pragma once
// The product as the VST3 runtime names it: the type name in every panic and
// refusal line, the identity it registers with, and its class id, which hosts keep
// in their projects and so must never change.
#include <string_view>

#include "plarn/vst3/vst3_export.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"

namespace plarn::vst3 {

template <>
struct Vst3Export<parvolent::Parvolent> {
    static constexpr std::string_view type_name = "parvolent::__plarn_runtime::__ZizUrizeWrapper";
    static PluginIdentity identity() { return parvolent::identity(); }
    static constexpr Uid class_id = make_uid(0x5076E774, 0x546C766E, 0x8A3C4D21, 0x9E0F5B17);
    static constexpr std::string_view url = "https://www.tolvane.com";
};

}  // namespace plarn::vst3
