// The C entry points of parvolent.vst3. They live in the shared target's own
// sources: the archives are linked with --exclude-libs,ALL, which hides their
// symbols, and only the names in parvolent_vst3.map leave the library.
#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_register.hpp"

#define PARVOLENT_VST3_EXPORT extern "C" __attribute__((visibility("default")))

PARVOLENT_VST3_EXPORT plarn::vst3::IPluginFactory* GetPluginFactory() {
    return plarn::vst3::get_plugin_factory<parvolent::Parvolent>();
}

PARVOLENT_VST3_EXPORT bool ModuleEntry(void* library_handle) {
    return plarn::vst3::vst3_module_entry(library_handle);
}

PARVOLENT_VST3_EXPORT bool ModuleExit() { return plarn::vst3::vst3_module_exit(); }

// Entry points of the macOS bundle form, each one function under two names; hosts
// that look for them get them, and they do no work.
PARVOLENT_VST3_EXPORT bool bundleEntry(void*) { return true; }
PARVOLENT_VST3_EXPORT bool BundleEntry(void*) __attribute__((alias("bundleEntry")));
PARVOLENT_VST3_EXPORT bool bundleExit() { return true; }
PARVOLENT_VST3_EXPORT bool BundleExit() __attribute__((alias("bundleExit")));
