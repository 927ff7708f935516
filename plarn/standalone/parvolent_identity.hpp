#pragma once
// The product's identity for its standalone program. The identifier is hashed
// into the plug-in id that every state and preset of the product carries, so it
// must never change.
#include "plarn/standalone/plugin_identity.hpp"

namespace plarn::standalone {

inline PluginIdentity parvolent_identity() {
    return PluginIdentity{"Parvolent", "Tolvane", "com.tolvane.parvolent", "tolvanepreset", "tolvane/parvolent", 1};
}

}  // namespace plarn::standalone
