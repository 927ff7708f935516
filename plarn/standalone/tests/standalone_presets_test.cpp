// State files and presets applied to an instance, preset files written at a
// chosen path, and the save dialog's child process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "plarn/standalone/save_dialog.hpp"
#include "plarn/standalone/standalone_presets.hpp"
#include "plarn/standalone/tests/picky_logic.hpp"
#include "plarn/standalone/tests/preset_fixture.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone::testing {
namespace {

using Kind = StateBlobOutcome::Kind;

// Verbose is a setting that outlives a single test, so it is cleared on both sides of each one.
// Some tests below switch it on, and the confirmation lines would otherwise reach a later test
// that expects empty stderr.
class VerboseOff : public ::testing::Test {
protected:
    void SetUp() override { set_verbose(false); }
    void TearDown() override { set_verbose(false); }
};

using ApplyStateBlob = VerboseOff;

// Each row runs one blob against a fresh instance, so the counters start from nothing. A refused
// blob must leave the parameter at its default and never call load_state. One with rejected extra
// bytes still sets its values, because only the extra part is turned down.
TEST_F(ApplyStateBlob, OutcomesAndWhatReachesThePlugin) {
    const ParamValue p = float_param(0.8);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Kind kind;
        bool values_set;
        // Calls to load_state, counting a call that ends in rejection: the 0xEE row expects 1,
        // just as the accepted one does.
        std::size_t loads;
    };
    // The row for another plug-in carries both a value and an extra byte, so it shows that a wrong
    // product id stops both of them.
    const std::vector<Case> cases = {
        {"values only", state_bytes({{p.id, p.value}}), Kind::Applied, true, 0},
        {"accepted extra", state_bytes({{p.id, p.value}}, {1, 2}), Kind::Applied, true, 1},
        {"rejected extra", state_bytes({{p.id, p.value}}, {0xEE}), Kind::AppliedWithError, true, 1},
        {"another plug-in", state_bytes({{p.id, p.value}}, {1}, product_id() + 1), Kind::Refused, false, 0},
        {"not an envelope", {'n', 'o', 'p', 'e'}, Kind::Refused, false, 0},
        {"empty", {}, Kind::Refused, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = picky_instance();
        // Seeded so that its removal can be seen. Only its presence is checked later, not the
        // number.
        instance.publishing.marker = 7;
        const StateBlobOutcome outcome = presets::apply_state_blob(instance, c.bytes, product_id());
        EXPECT_EQ(outcome.kind, c.kind);
        // The error text belongs to AppliedWithError alone; a refusal is told by its kind and
        // leaves the text empty.
        EXPECT_EQ(outcome.error, c.kind == Kind::AppliedWithError ? "bad extra" : "");
        EXPECT_EQ(instance.params->get_plain(p.id), c.values_set ? p.value : p.default_value);
        EXPECT_EQ(instance.logic.loaded.size(), c.loads);
        // state_changed follows every load_state, also a failed one; the marker
        // goes with it.
        EXPECT_EQ(instance.logic.changes, static_cast<int>(c.loads));
        EXPECT_EQ(instance.publishing.marker.has_value(), c.loads == 0);
    }
}

using LoadStateFile = VerboseOff;

// A rejection is reported on stderr even with verbose off, while a success is silent until verbose
// is on.
TEST_F(LoadStateFile, ReportsEachEnding) {
    const ParamValue p = float_param(0.8);
    TempDir dir;
    const fs::path rejected = dir.path() / "rejected.state";
    const fs::path good = dir.path() / "good.state";
    write_file(rejected, state_bytes({{p.id, p.value}}, {0xEE, 0}));
    write_file(good, state_bytes({{p.id, p.value}}));

    auto instance = picky_instance();
    ::testing::internal::CaptureStderr();
    presets::load_state_file(instance, rejected, parvolent::identity());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              rejected.string() + " parsed but Parvolent's load_state rejected the extra bytes: bad extra\n");
    // The parameter holds the file's value although the message reports a failure.
    EXPECT_EQ(instance.params->get_plain(p.id), p.value);

    ::testing::internal::CaptureStderr();
    presets::load_state_file(instance, good, parvolent::identity());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The same good file is loaded again with only this switch changed, so the extra line can come
    // from nothing else.
    set_verbose(true);
    ::testing::internal::CaptureStderr();
    presets::load_state_file(instance, good, parvolent::identity());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loaded state from " + good.string() + "\n");
}

// The second launch has both a state file and a preset for the same parameter. The state file sets
// low.value, then the preset replaces it with high.value; in the opposite order the test would end
// on low.value.
TEST_F(LoadStateFile, LaunchStateAppliesTheStateFileThenThePreset) {
    const ParamValue low = float_param(0.2);
    const ParamValue high = float_param(0.9);
    // Both values must target one parameter, or neither would overwrite the other and the order
    // would not show.
    ASSERT_EQ(low.id, high.id);
    const ScopedHome home;
    TempDir dir;
    TempDir factory;
    write_file(dir.path() / "s.state", state_bytes({{low.id, low.value}}));
    // The file's stem and the name stored inside it are both "High", so the test does not tell
    // which of them the lookup matches.
    write_file(factory.path() / "High.tolvanepreset", preset_bytes("High", "", state_bytes({{high.id, high.value}})));

    Cli cli;
    cli.state = (dir.path() / "s.state").string();
    auto instance = picky_instance();
    presets::apply_launch_state(instance, cli, parvolent::identity());
    EXPECT_EQ(instance.params->get_plain(low.id), low.value);

    cli.preset = "High";
    cli.presets_dir = factory.path().string();
    presets::apply_launch_state(instance, cli, parvolent::identity());
    EXPECT_EQ(instance.params->get_plain(high.id), high.value);
}

using ApplyPresetState = VerboseOff;

TEST_F(ApplyPresetState, AnEmptyCustomBlobNeverReachesThePlugin) {
    const ParamValue p = float_param(0.8);
    // An absent blob and a present blob of zero bytes differ as optionals, but both must count as
    // nothing to load.
    for (const auto& custom : {std::optional<std::vector<std::uint8_t>>{}, std::optional<std::vector<std::uint8_t>>{
                                                                               std::vector<std::uint8_t>{}}}) {
        auto instance = picky_instance();
        state::ParsedState parsed;
        parsed.values = {{p.id, p.value}, {0xFFFFFFu, 1.0}};  // an id the set lacks is ignored
        parsed.custom_state = custom;
        presets::apply_preset_state(instance, parsed);
        EXPECT_EQ(instance.params->get_plain(p.id), p.value);
        EXPECT_TRUE(instance.logic.loaded.empty());
        EXPECT_EQ(instance.logic.changes, 0);
    }
    // The contrast to the loop: a blob with even one byte does reach load_state, and state_changed
    // follows although the load fails.
    auto instance = picky_instance();
    state::ParsedState parsed;
    parsed.custom_state = std::vector<std::uint8_t>{0xEE};
    presets::apply_preset_state(instance, parsed);  // the rejection is dropped silently
    EXPECT_EQ(instance.logic.loaded.size(), 1u);
    EXPECT_EQ(instance.logic.changes, 1);
}

using WritePresetAt = VerboseOff;

// The name is the file name without its last extension, so "v1.2.tolvanepreset" gives "v1.2". A
// leading dot starts no extension, which is why ".hidden" stays whole.
TEST_F(WritePresetAt, NamesThePresetAfterTheFile) {
    TempDir dir;
    const auto state = state_bytes({});
    struct Case {
        const char* file;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{"Warm Bus.tolvanepreset", "Warm Bus"},
                                           {"v1.2.tolvanepreset", "v1.2"},
                                           {".hidden", ".hidden"},
                                           {"plain", "plain"}}) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir.path() / c.file;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(presets::write_preset_at(path, state), c.name);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        const auto bytes = read_file(path);
        const auto file = preset::read_preset_file(bytes);
        // An assert, because the lines below dereference the result.
        ASSERT_TRUE(file);
        EXPECT_EQ(file->meta.name, c.name);
        // The usual text form of a uuid: 32 hex digits and 4 hyphens.
        EXPECT_EQ(file->meta.uuid.size(), 36u);
        // The state must come back byte for byte, so it is stored as given.
        EXPECT_EQ(std::vector<std::uint8_t>(file->state.begin(), file->state.end()), state);
    }
    // Writing again replaces the file, with a fresh uuid.
    const fs::path again = dir.path() / "plain";
    // Read before the next write, which replaces the file that holds it.
    const std::string first_uuid = preset::read_preset_file(read_file(again))->meta.uuid;
    set_verbose(true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(presets::write_preset_at(again, state), "plain");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "saved preset -> " + again.string() + "\n");
    EXPECT_NE(preset::read_preset_file(read_file(again))->meta.uuid, first_uuid);
}

// Two ways to fail: a parent folder that does not exist, which is not created on the way, and an
// existing file that may not be written.
TEST_F(WritePresetAt, AFailedWriteSaysWhyAndLeavesTheOldFile) {
    TempDir dir;
    const fs::path missing = dir.path() / "no" / "such" / "x.tolvanepreset";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(presets::write_preset_at(missing, state_bytes({})), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to write " + missing.string() + ": No such file or directory\n");

    const fs::path locked = dir.path() / "locked.tolvanepreset";
    write_file(locked, {1, 2, 3});
    // Read permission stays, so that the old bytes can still be compared at the end.
    fs::permissions(locked, fs::perms::owner_read);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(presets::write_preset_at(locked, state_bytes({})), std::nullopt);
    // Only the start of the message is checked here; the system's reason after the colon is left
    // open.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("failed to write " + locked.string() + ": "),
              std::string::npos);
    EXPECT_EQ(read_file(locked), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Only the last path component counts: the dot in "/a.b/Lead" belongs to the folder, so the
// extension is added. Another extension such as ".txt" is the user's choice and is kept. The
// leading dot of ".hidden" is no extension, so it gets one.
TEST(SaveDialog, ExtensionAppendedOnlyWhenTheNameHasNone) {
    struct Case {
        const char* chosen;
        const char* result;
    };
    for (const Case& c : std::vector<Case>{{"/a/Lead", "/a/Lead.tolvanepreset"},
                                           {"/a/Lead.tolvanepreset", "/a/Lead.tolvanepreset"},
                                           {"/a/Lead.txt", "/a/Lead.txt"},
                                           {"/a.b/Lead", "/a.b/Lead.tolvanepreset"},
                                           {"/a/.hidden", "/a/.hidden.tolvanepreset"}}) {
        EXPECT_EQ(with_extension_if_missing(c.chosen, "tolvanepreset"), fs::path(c.result)) << c.chosen;
    }
}

// A stand-in for zenity: records its arguments one a line, then answers as
// told by the file "answer" (a path, or "cancel").
fs::path fake_zenity(const fs::path& dir) {
    const fs::path script = dir / "fake-zenity";
    std::ofstream out(script);
    // Each run truncates "args", so it holds the latest call only. Quoting "$@" keeps an argument
    // with spaces on one line, and exit status 1 stands for a cancelled dialog.
    out << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "args").string() << "\"\n"
           "answer=$(cat \"" << (dir / "answer").string() << "\")\n"
           "[ \"$answer\" = cancel ] && exit 1\n"
           "printf '%s\\n' \"$answer\"\n";
    // Closing flushes the text and ends the write access; Linux can refuse to execute a file that
    // is still open for writing.
    out.close();
    // A newly created stream file has no execute bit, and the script is started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The recorded lines show where one argument ends and the next begins. If the command went through
// a shell, the folder name would be expanded and cut at the semicolon.
TEST(SaveDialog, ZenityGetsAnArgumentVectorAndItsAnswerIsUsed) {
    TempDir dir;
    ZenityDialog dialog(fake_zenity(dir.path()).string());
    SaveDialogRequest request;
    request.title = "Save preset for Parvolent";
    request.filter_name = "Tolvane preset";
    request.extension = "tolvanepreset";
    request.suggested_name = "Preset.tolvanepreset";
    // A folder name that a shell would act on must reach the dialog unchanged.
    request.start_folder = dir.path() / "it's $(touch pwned); here";

    const auto write_answer = [&](const std::string& text) {
        // The temporary stream closes at the end of this statement, so the answer is on disk
        // before the dialog runs.
        std::ofstream(dir.path() / "answer") << text;
    };
    write_answer((dir.path() / "My Lead").string());
    // The answer "My Lead" has no extension, so the requested one is added to it.
    EXPECT_EQ(dialog.run(request), dir.path() / "My Lead.tolvanepreset");
    const auto args = read_file(dir.path() / "args");
    // The filter's spaces and bar stay inside one argument, and --filename joins the start folder
    // and the suggested name.
    EXPECT_EQ(std::string(args.begin(), args.end()),
              "--file-selection\n--save\n--title=Save preset for Parvolent\n"
              "--file-filter=Tolvane preset | *.tolvanepreset\n--filename=" +
                  (dir.path() / "it's $(touch pwned); here" / "Preset.tolvanepreset").string() + "\n");
    // A relative path, looked up in the test's working directory, which a child process inherits
    // by default.
    EXPECT_FALSE(fs::exists("pwned"));

    write_answer("cancel");
    EXPECT_EQ(dialog.run(request), std::nullopt);

    // A program that cannot be found gives the same empty result as a cancel.
    ZenityDialog missing((dir.path() / "not-there").string());
    EXPECT_EQ(missing.run(request), std::nullopt);
}

}  // namespace
}  // namespace plarn::standalone::testing
