// Writes the seed corpus for the fuzzers with the real writers:
//   make_fuzz_seeds DIR  ->  DIR/state/*  DIR/preset/*
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_ids.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened leaves the stream failed, so the write does nothing and the result
// is false.
bool write(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return out.good();
}

Bytes envelope(std::size_t n, Bytes custom, Bytes second = {}) {
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
    // The odd multiplier scatters the ids, and the mask keeps them within 24 bits: i = 1 gives
    // 0x3779B1. Values rise in steps of 0.25 from -3.0, so i = 1 gives -2.75.
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(static_cast<std::uint32_t>((i * 2654435761u) & 0xFFFFFF));
        values.push_back(static_cast<double>(i) * 0.25 - 3.0);
    }
    return plarn::state::serialize_state(plarn::fuzzing::kPluginId, ids, values, custom, second);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir(argv[1]);
    std::error_code ec;
    fs::create_directories(dir / "state", ec);
    fs::create_directories(dir / "preset", ec);
    if (ec) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", ec.message().c_str());
        return 1;
    }

    // Cover an empty envelope, a custom blob, many parameters and a second blob.
    const std::vector<Bytes> states = {
        envelope(0, {}),
        envelope(3, {1, 2, 3}),
        envelope(132, {}),
        envelope(2, {}, {9, 9}),
    };
    // No fields set, plain text, and awkward text: a line break inside the name, a tag that is
    // just a comma and an empty tag.
    const std::vector<plarn::PresetMeta> metas = {
        {},
        {"6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b", "Lead", "Bass", "Me", "a=b", {"warm", "wide"}, true},
        {"", "Crlf\r\nName", "", "", "", {",", ""}, false},
    };

    bool ok = true;
    int i = 0;
    for (const Bytes& s : states) {
        // The write stands left of && so that one failure does not stop the later seeds from being
        // written.
        ok = write(dir / "state" / ("seed-" + std::to_string(i++)), s) && ok;
    }
    i = 0;
    for (const plarn::PresetMeta& m : metas) {
        for (const Bytes& s : {states[1], states[2]}) {
            ok = write(dir / "preset" / ("seed-" + std::to_string(i++)), plarn::preset::write_preset_file(m, s)) && ok;
        }
    }
    return ok ? 0 : 1;
}
