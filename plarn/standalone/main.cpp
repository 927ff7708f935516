// The product's standalone program: its launch defaults (microphone input on,
// output left to the runtime default) and the call into the generic runner.
#include "plarn/standalone/audio_modes.hpp"
#include "plarn/standalone/cli.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plarn/standalone/run.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

#if defined(PARVOLENT_SANITIZED) && !defined(PARVOLENT_TSAN)
// The GL driver leaves one X event of its own queue (36 bytes from libxcb) unfreed
// when its window surfaces go; it is not ours to free, and a leak report would turn
// a clean close into a failed exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }
#endif

namespace {

void standalone_main() {
    const plarn::standalone::Defaults defaults{plarn::standalone::TriState::On, plarn::standalone::TriState::Unset};
    const auto identity = parvolent::identity();
    plarn::standalone::run_with<parvolent::Parvolent>(
        identity, defaults, plarn::standalone::modes_with_audio<parvolent::Parvolent>(identity, "effect"));
}

}  // namespace

int main(int argc, char** argv) {
    plarn::standalone::cli::set_process_args(argc, argv);
    standalone_main();
    return 0;
}
