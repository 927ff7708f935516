// Any byte string must either be refused by the preset reader or read without
// touching memory outside it; what it reads must be stable under write and re-read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_ids.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto file = plarn::preset::read_preset_file(bytes);
    if (!file) {
        return 0;
    }
    if (file->state.data() < data || file->state.data() + file->state.size() > data + size) {
        std::abort();
    }
    (void)plarn::state::parse_state(file->state, plarn::fuzzing::kPluginId);

    // The writer drops line breaks the reader may have kept (a lone carriage
    // return), so the header is compared from the second generation on; the
    // bytes may still differ (a tag made only of carriage returns leaves an empty
    // piece behind the first time), the meta and the state may not.
    const auto once = plarn::preset::write_preset_file(file->meta, file->state);
    const auto first = plarn::preset::read_preset_file(once);
    if (!first || !std::equal(first->state.begin(), first->state.end(), file->state.begin(), file->state.end())) {
        std::abort();
    }
    const auto twice = plarn::preset::write_preset_file(first->meta, first->state);
    const auto second = plarn::preset::read_preset_file(twice);
    if (!second || second->meta != first->meta ||
        !std::equal(second->state.begin(), second->state.end(), file->state.begin(), file->state.end())) {
        std::abort();
    }
    return 0;
}
