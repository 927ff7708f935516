#pragma once
// The plug-in instance a wrapper instance holds, with its own in-use marker:
// process and reset mark it while they use the plug-in. Shared by reference count,
// so a host-side object that outlives a call (a running editor) keeps it alive.
#include <memory>
#include <utility>

#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/wrapper/busy_marker.hpp"

namespace plarn::wrapper {

template <PluginLogic64 P>
struct PluginCell {
    explicit PluginCell(PluginInstance<P> built) : instance(std::move(built)) {}

    // [main-thread] The framework's instance builder with a fresh parameter set and
    // no job sources, so the shared worker pool does not start.
    static std::shared_ptr<PluginCell> create() {
        return std::make_shared<PluginCell>(
            PluginInstance<P>::create(std::make_shared<typename P::ParamSet>()));
    }

    PluginInstance<P> instance;
    BusyMarker marker;
};

}  // namespace plarn::wrapper
