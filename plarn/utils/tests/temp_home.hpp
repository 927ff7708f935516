/*
 * A gtest fixture that points HOME at a new folder in SetUp and, in TearDown, restores the
 * variable before it deletes the folder. Static helpers write and read whole files for the tests.
 * HOME belongs to the whole process, so such tests must not run side by side in threads.
 */
#pragma once
// A fresh folder used as HOME for one test; the previous HOME comes back after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace plarn::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset HOME leaves saved_home_ empty, so TearDown can unset it again instead of
        // setting an empty string.
        if (const char* old = std::getenv("HOME")) {
            saved_home_ = old;
        }
        // mkdtemp overwrites the six X in place, so it needs this writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "plarn-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ec;
        // A test may have taken rights away from the folder, and remove_all needs them to list and
        // empty it. Errors go to ec, so the cleanup does not throw for them.
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(home_, ec);
    }

    const std::filesystem::path& home() const { return home_; }

    static void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << p;
    }

    static std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
        // A file that cannot be opened reads as empty.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::optional<std::string> saved_home_;
    std::filesystem::path home_;
};

}  // namespace plarn::testing
