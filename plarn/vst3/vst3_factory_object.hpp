#pragma once
// The interface layer's process-wide half: the records registration hands over, the
// one static factory object (IPluginFactory, 2 and 3) and the module's entry
// counting. The factory is never freed; its count only serves the host's
// bookkeeping.
//
// Threads: registration runs once, before any factory call returns; every later
// read of the records is lock-free. The factory's methods are [main-thread] as the
// host calls them; the count is atomic.
#include <cstdint>

#include "plarn/vst3/vst3_factory.hpp"
#include "plarn/vst3/vst3_records.hpp"
#include "plarn/vst3/vst3_view.hpp"

namespace plarn::vst3 {

// What registration stored; all null and 0 while unregistered or refused.
struct Vst3Registered {
    const Vst3Descriptor* descriptor = nullptr;
    const Vst3Callbacks* callbacks = nullptr;
    const Vst3ParamRecord* records = nullptr;
    std::uint32_t count = 0;
};

// [main-thread] Stores the four values for the process (a later call overwrites them).
void plarn_vst3_register(const Vst3Descriptor* descriptor, const Vst3Callbacks* callbacks,
                         const Vst3ParamRecord* records, std::uint32_t count) noexcept;

// [any-thread]
const Vst3Registered& vst3_registered() noexcept;

// [any-thread] The one factory, its count set back to 1.
IPluginFactory* vst3_factory() noexcept;

// [any-thread] The factory's count, for tests.
std::int32_t vst3_factory_count() noexcept;

// [main-thread] The Linux run loop the last setHostContext's context answered (with
// one reference held), or null; where restart requests will be delivered.
Linux::IRunLoop* vst3_host_run_loop() noexcept;

// [main-thread] ModuleEntry and ModuleExit, counted in pairs: the first entry and the
// last exit do the work; an exit without an entry answers false.
bool vst3_module_entry(void* library_handle) noexcept;
bool vst3_module_exit() noexcept;

}  // namespace plarn::vst3
