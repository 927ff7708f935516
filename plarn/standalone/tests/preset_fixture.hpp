#pragma once
// Files the standalone's preset tests need: temporary folders, state envelopes and
// preset files of this product (or of another plug-in), and one parameter with a
// plain value that differs from its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::standalone::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "plarn-standalone-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// HOME pointed at a fresh folder while it lives, so the library never sees the
// real user's presets and saving never touches them.
class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        ::setenv("HOME", dir_.path().c_str(), 1);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    ~ScopedHome() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    const fs::path& path() const noexcept { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

inline std::uint64_t product_id() { return parvolent::identity().plugin_id(); }

inline void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A parameter and a plain value for it that is not its default.
struct ParamValue {
    std::uint32_t id = 0;
    double value = 0.0;
    double default_value = 0.0;
};

// The first float parameter, moved to `normalized` of its range.
inline ParamValue float_param(double normalized) {
    parvolent::ParvolentParams params;
    for (const ParamInfo& info : params.param_infos()) {
        const double before = params.get_plain(info.id).value_or(0.0);
        params.set_normalized(info.id, normalized);
        const double after = params.get_plain(info.id).value_or(0.0);
        if (after != before) return ParamValue{info.id, after, before};
    }
    throw std::runtime_error("no parameter moves");
}

inline std::vector<std::uint8_t> state_bytes(const std::vector<std::pair<std::uint32_t, double>>& values,
                                             const std::vector<std::uint8_t>& custom = {},
                                             std::uint64_t plugin_id = product_id()) {
    std::vector<std::uint32_t> ids;
    std::vector<double> plain;
    for (const auto& [id, v] : values) {
        ids.push_back(id);
        plain.push_back(v);
    }
    return state::serialize_state(plugin_id, ids, plain, custom, {});
}

inline std::vector<std::uint8_t> preset_bytes(const std::string& name, const std::string& category,
                                              const std::vector<std::uint8_t>& state, const std::string& uuid = {}) {
    PresetMeta meta;
    meta.name = name;
    meta.category = category;
    meta.uuid = uuid;
    return preset::write_preset_file(meta, state);
}

// Library folders below a HOME, as the product's store lays them out.
inline fs::path user_folder(const fs::path& home) {
    return home / "Library" / "Audio" / "Presets" / "tolvane" / "parvolent";
}

}  // namespace plarn::standalone::testing
