// The Audio Unit registration of libparvolent: the four exported records, the
// load-time constructor and the component layer's store. They live in the shared
// target's own sources: the archives are linked with --exclude-libs,ALL, and an
// archive member nothing references would be dropped with its constructor.
#include <memory>

#include "plarn/au/au_register.hpp"
#include "plarn/au/libparvolent/libparvolent_exports.hpp"
#include "plarn/au/libparvolent/parvolent_au_export.hpp"

extern "C" {
PLARN_EXPORT const plarn::au::AuDescriptor* g_descriptor = nullptr;
PLARN_EXPORT const plarn::au::AuCallbacks* g_callbacks = nullptr;
PLARN_EXPORT const plarn::au::AuParamRecord* g_param_descriptors = nullptr;
PLARN_EXPORT std::uint32_t g_num_params = 0;
}

namespace {

bool g_registered = false;
[[maybe_unused]] plarn::au::AuRegistration* g_kept = nullptr;

// Component layer: stores the four records the first time; later calls do nothing.
// Answers whether these records are the ones stored.
bool plarn_au_register(const plarn::au::AuDescriptor* descriptor, const plarn::au::AuCallbacks* callbacks,
                       const plarn::au::AuParamRecord* params, std::uint32_t count) noexcept {
    if (g_registered) return false;
    g_descriptor = descriptor;
    g_callbacks = callbacks;
    g_param_descriptors = params;
    g_num_params = count;
    g_registered = true;
    return true;
}

__attribute__((constructor)) void plarn_au_constructor() { (void)plarn_au_init(); }

}  // namespace

extern "C" PLARN_EXPORT std::int32_t plarn_au_init() {
    if (g_registered) return 1;
    std::unique_ptr<plarn::au::AuRegistration> reg =
        plarn::au::au_register<parvolent::Parvolent>(plarn::wrapper::kLabelAuUpper);
    if (!reg) return 0;
    if (plarn_au_register(&reg->descriptor, &reg->callbacks, reg->params.data(),
                          static_cast<std::uint32_t>(reg->params.size()))) {
        // Kept for the process: every component instance reads the records.
        g_kept = reg.release();
    }
    return 1;
}
