// PresetController: stepping, loading by label and saving, first over recording
// callbacks, then over a real instance, library and a stub save dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "plarn/standalone/preset_controller.hpp"
#include "plarn/standalone/tests/preset_fixture.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace plarn::standalone::testing {
namespace {

// Callbacks that record what the controller asks for.
struct Recorder {
    // Tests may change this list after the controller is built. The list callback hands out a
    // fresh copy at every call, so a later change shows up the next time the controller asks.
    std::vector<PresetEntry> entries;
    std::vector<std::string> loads;
    bool load_ok = true;
    std::vector<PresetMeta> saves;
    std::optional<std::string> save_answer;
    int save_as_calls = 0;
    std::optional<std::string> save_as_answer;

    // The callbacks capture this, so the Recorder must outlive the controller and stay at the same
    // address. The tests declare it first, which destroys it last.
    PresetController controller() {
        PresetControllerInner inner;
        inner.list = [this] { return entries; };
        // The text is recorded before the result is given, so a load that fails still shows up in
        // loads.
        inner.load = [this](const std::string& text) {
            loads.push_back(text);
            return load_ok;
        };
        // A set save_answer plays the uri of the written preset, which the controller then takes
        // as its current one.
        inner.save = [this](const PresetMeta& meta) {
            saves.push_back(meta);
            return save_answer;
        };
        inner.save_as = [this] {
            ++save_as_calls;
            return save_as_answer;
        };
        // Given without a dot; the controller puts the dot in when it builds the file name for the
        // menu title.
        inner.extension = "tolvanepreset";
        return PresetController(std::move(inner));
    }
};

PresetEntry entry(const std::string& uri, const std::string& name, std::optional<std::string> category = {}) {
    PresetEntry e;
    e.uri = uri;
    e.name = name;
    e.category = std::move(category);
    // Built from e.category because the parameter has already been moved from. entry("u1", "Lead",
    // "Bass") gets the label "Bass / Lead", and without a category the label is just "Lead".
    e.label = e.category ? *e.category + " / " + name : name;
    return e;
}

TEST(PresetControllerSteps, WrapAroundAndStartFromEitherEnd) {
    struct Case {
        const char* what;
        std::optional<std::string> current;  // the label loaded first
        int delta;
        std::string target;
    };
    // The targets count over a, b and c only, since "gone" is removed before the step. For "two
    // back", B is index 1, and 1 - 2 = -1 wraps to index 2, which is c. Without a usable current
    // preset, a step forward starts at the first entry and a step back at the last.
    const std::vector<Case> cases = {
        {"next without current", std::nullopt, +1, "a"},
        {"previous without current", std::nullopt, -1, "c"},
        {"next on the last", "C", +1, "a"},
        {"previous on the first", "A", -1, "c"},
        {"next in the middle", "B", +1, "c"},
        {"two back", "B", -2, "c"},
        {"current gone from the list, next", "Gone", +1, "a"},
        {"current gone from the list, previous", "Gone", -1, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        // "Gone" must still be listed here, or load_by_label could not find it and make it
        // current.
        r.entries = {entry("a", "A"), entry("b", "B"), entry("c", "C"), entry("gone", "Gone")};
        const PresetController controller = r.controller();
        if (c.current) controller.load_by_label(*c.current);
        r.entries.pop_back();  // "gone" is deleted on disk
        // Drops the load that only set up the current preset, so the check below sees exactly the
        // one made by the step.
        r.loads.clear();
        controller.step(c.delta);
        EXPECT_EQ(r.loads, std::vector<std::string>{c.target});
        EXPECT_EQ(controller.current(), c.target);
    }
}

TEST(PresetControllerSteps, AFailedLoadKeepsTheCurrentPreset) {
    Recorder r;
    r.entries = {entry("a", "A"), entry("b", "B")};
    const PresetController controller = r.controller();
    controller.step(+1);
    ASSERT_EQ(controller.current(), "a");
    r.load_ok = false;
    controller.step(+1);
    // The attempt did reach the load callback; only the move of the current preset depends on its
    // success.
    EXPECT_EQ(r.loads.back(), "b");
    EXPECT_EQ(controller.current(), "a");
    controller.load_by_label("B");
    EXPECT_EQ(controller.current(), "a");

    // An empty library loads nothing.
    r.entries.clear();
    // The earlier attempts are still recorded, so they are cleared to let the emptiness check
    // speak for this step alone.
    r.loads.clear();
    controller.step(-1);
    EXPECT_TRUE(r.loads.empty());
}

TEST(PresetControllerLabels, FirstExactLabelWins) {
    Recorder r;
    // u1 and u3 share the label "Bass / Lead", while u2 has the same name but the label "Lead". A
    // match on the name alone would pick u1 for both lookups.
    r.entries = {entry("u1", "Lead", "Bass"), entry("u2", "Lead"), entry("u3", "Lead", "Bass")};
    const PresetController controller = r.controller();
    controller.load_by_label("Bass / Lead");
    controller.load_by_label("bass / lead");  // case matters: nothing happens
    controller.load_by_label("Lead");
    EXPECT_EQ(r.loads, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(controller.current(), "u2");
}

TEST(PresetControllerSaving, SaveOverTheCurrentOrAsNew) {
    Recorder r;
    // The slash in the name tests two things: the label "Keys / A/B" has to match as a whole, and
    // the file name in the menu title needs a replacement, giving "A-B".
    r.entries = {entry("u1", "A/B", "Keys")};
    const PresetController controller = r.controller();

    // No current preset: Save is Save As; a cancelled dialog changes nothing.
    EXPECT_EQ(controller.save_menu_title(), "Save Preset");
    // save_as_answer is still empty, which is how a cancelled dialog looks to the controller.
    controller.save();
    EXPECT_EQ(r.save_as_calls, 1);
    EXPECT_TRUE(r.saves.empty());
    EXPECT_EQ(controller.current(), std::nullopt);

    controller.load_by_label("Keys / A/B");
    EXPECT_EQ(controller.current_name(), "A/B");
    EXPECT_EQ(controller.save_menu_title(), "Save Preset (A-B.tolvanepreset)");
    // Differs from the old uri "u1" on purpose, to show that the current preset follows the
    // callback's answer and does not just stay put.
    r.save_answer = "u1-saved";
    controller.save();
    ASSERT_EQ(r.saves.size(), 1u);
    EXPECT_EQ(r.saves[0].name, "A/B");
    EXPECT_EQ(r.saves[0].category, "Keys");
    EXPECT_EQ(r.saves[0].uuid, "");
    EXPECT_EQ(controller.current(), "u1-saved");

    // The saved preset is not in the (recorded) list: Save falls back to Save As,
    // whose answer becomes current.
    r.save_as_answer = "u9";
    controller.save();
    EXPECT_EQ(r.save_as_calls, 2);
    EXPECT_EQ(controller.current(), "u9");
    r.save_as_answer.reset();
    // With the answer reset this is a cancel again, now with a current preset that has to survive
    // it.
    controller.save_as();
    EXPECT_EQ(controller.current(), "u9");
}

TEST(PresetControllerSaving, CopiesShareOneController) {
    Recorder r;
    r.entries = {entry("a", "A")};
    const PresetController menu = r.controller();
    const PresetController keys = menu;
    // Stepping one copy is visible through the other, so the current preset lives in state the
    // copies share, not in the object itself.
    keys.step(+1);
    EXPECT_EQ(menu.current(), "a");
}

// A dialog that answers a fixed path (or cancels) and remembers what it was asked.
class StubDialog final : public SaveDialog {
public:
    std::optional<fs::path> answer;
    std::vector<SaveDialogRequest> requests;
    std::optional<fs::path> run(const SaveDialogRequest& request) override {
        requests.push_back(request);
        return answer;
    }
};

using Instance = PluginInstance<parvolent::Parvolent>;

// The (id, value) pairs of a preset file of this product; empty when it is none.
std::vector<std::pair<std::uint32_t, double>> saved_values(const fs::path& file) {
    const auto bytes = read_file(file);
    // The variable may share its name with the namespace: lookup of a name before :: skips
    // variables.
    const auto preset = preset::read_preset_file(bytes);
    if (!preset) return {};
    // The state must carry this product's id; a state that is not accepted gives a null pointer
    // below and so an empty list.
    const state::ParseOutcome outcome = state::parse_state(preset->state, product_id());
    const state::ParsedState* parsed = state::accepted_state(outcome);
    return parsed ? parsed->values : std::vector<std::pair<std::uint32_t, double>>{};
}

// Compares doubles exactly, without a tolerance. That works because float_param reads the value
// back from the parameter, so it is already in the form the parameter stores.
bool holds(const std::vector<std::pair<std::uint32_t, double>>& values, const ParamValue& p) {
    return std::find(values.begin(), values.end(), std::pair{p.id, p.value}) != values.end();
}

class ControllerOverLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // One test compares captured stderr word for word, so verbose output is switched off
        // first.
        set_verbose(false);
        plugin_ = std::make_shared<PoisonMutex<Instance>>(
            Instance::create(std::make_shared<parvolent::ParvolentParams>()));
        dialog_ = std::make_shared<StubDialog>();
        // Runs after home_ has been constructed, so HOME already points at the private folder. The
        // dialog is shared with the controller, which lets a test set its answer later.
        controller_.emplace(presets::setup_preset_controller<parvolent::Parvolent>(
            plugin_, factory_.path().string(), parvolent::identity(), dialog_));
    }

    // The temporary guard holds the lock until the end of the full expression, so the read is
    // covered and the lock is free again for the controller. An unknown id gives -1.
    double value(std::uint32_t id) { return plugin_->lock()->params->get_plain(id).value_or(-1); }
    void set(std::uint32_t id, double v) { plugin_->lock()->params->set_plain(id, v); }
    fs::path user() const { return user_folder(home_.path()); }

    // Declared first so that it is destroyed last: HOME is put back only after the controller and
    // the plug-in are gone.
    ScopedHome home_;
    TempDir factory_;
    SharedPlugin<parvolent::Parvolent> plugin_;
    std::shared_ptr<StubDialog> dialog_;
    std::optional<PresetController> controller_;
};

TEST_F(ControllerOverLibrary, SaveAsWritesAUserPresetAndMakesItCurrent) {
    const ParamValue p = float_param(0.8);
    set(p.id, p.value);
    // The chosen file name differs from the suggested one, so the name checked below can only come
    // from the dialog's answer.
    dialog_->answer = user() / "Mine.tolvanepreset";
    controller_->save();  // no current yet: the dialog opens

    ASSERT_EQ(dialog_->requests.size(), 1u);
    const SaveDialogRequest& asked = dialog_->requests[0];
    EXPECT_EQ(asked.title, "Save preset for Parvolent");
    EXPECT_EQ(asked.filter_name, "Tolvane preset");
    EXPECT_EQ(asked.extension, "tolvanepreset");
    EXPECT_EQ(asked.suggested_name, "Preset.tolvanepreset");
    EXPECT_EQ(asked.start_folder, user());
    // The test never creates this folder, so saving must have done it.
    EXPECT_TRUE(fs::is_directory(user()));

    EXPECT_EQ(controller_->current_name(), "Mine");
    EXPECT_EQ(controller_->save_menu_title(), "Save Preset (Mine.tolvanepreset)");
    EXPECT_TRUE(holds(saved_values(user() / "Mine.tolvanepreset"), p));

    // Loading it back through the controller restores the value.
    set(p.id, p.default_value);
    // The saved preset is the only one in the library and already current, so the step wraps from
    // index 0 back to 0 and loads it again.
    controller_->step(+1);
    EXPECT_EQ(value(p.id), p.value);
}

TEST_F(ControllerOverLibrary, SavingOverAUserPresetKeepsWhatOnlyItsFileHolds) {
    const ParamValue p = float_param(0.8);
    PresetMeta meta;
    meta.uuid = "11111111-2222-4333-8444-555555555555";
    meta.name = "Lead";
    meta.category = "Bass";
    meta.author = "Ada";
    meta.comment = "for the chorus";
    meta.tags = {"warm", "glue"};
    meta.is_default = true;
    const fs::path file = user() / "Bass" / "Lead.tolvanepreset";
    // The state holds no parameter values, so finding p in the file later proves that the save
    // wrote it.
    write_file(file, preset::write_preset_file(meta, state_bytes({})));

    controller_->load_by_label("Bass / Lead");
    ASSERT_TRUE(controller_->current());
    set(p.id, p.value);
    controller_->save();

    const auto saved = preset::read_preset_file(read_file(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->meta, meta);  // uuid, author, comment, tags and default mark all kept
    EXPECT_TRUE(holds(saved_values(file), p));
    // The uri ends in the uuid, so keeping the uuid also keeps the preset current under the same
    // uri.
    EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/" + meta.uuid);
}

TEST_F(ControllerOverLibrary, SavingWhileAFactoryPresetIsCurrentMakesAUserCopy) {
    PresetMeta meta;
    meta.uuid = "aaaaaaaa-2222-4333-8444-555555555555";
    meta.name = "Shipped";
    meta.author = "Factory";
    write_file(factory_.path() / "Shipped.tolvanepreset", preset::write_preset_file(meta, state_bytes({})));
    controller_->load_by_label("Shipped");
    ASSERT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/" + meta.uuid);

    // The dialog has no answer set, so a fall back to Save As would write nothing. The copy has to
    // come from a direct save under the current name.
    controller_->save();
    const auto copy = preset::read_preset_file(read_file(user() / "Shipped.tolvanepreset"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->meta.name, "Shipped");
    EXPECT_EQ(copy->meta.author, "");  // nothing of the factory file is carried over
    // With the factory uuid kept, the copy and the original would share one uri and could not be
    // told apart by it.
    EXPECT_NE(copy->meta.uuid, meta.uuid);
    EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/" + copy->meta.uuid);
}

TEST_F(ControllerOverLibrary, SaveAsOutsideTheUserFolder) {
    TempDir elsewhere;
    // A name the library knows as a user preset: that preset becomes current.
    write_file(user() / "Known.tolvanepreset", preset_bytes("Known", "", state_bytes({}), "k-uuid"));
    // Only the name matches the user's preset; the path lies elsewhere. The file is written there,
    // yet the preset found by name becomes current.
    dialog_->answer = elsewhere.path() / "Known.tolvanepreset";
    controller_->save_as();
    EXPECT_TRUE(fs::exists(elsewhere.path() / "Known.tolvanepreset"));
    EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/k-uuid");

    // A name the library does not know, or a file without the extension (the
    // library never lists it): written, and current stays.
    for (const char* name : {"Stranger.tolvanepreset", "NoExtension"}) {
        dialog_->answer = elsewhere.path() / name;
        controller_->save_as();
        EXPECT_TRUE(fs::exists(elsewhere.path() / name)) << name;
        EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/k-uuid") << name;
    }
    // Even inside the user folder, a file without the extension does not become current.
    dialog_->answer = user() / "NoExtension";
    controller_->save_as();
    EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/k-uuid");

    dialog_->answer.reset();  // cancelled
    controller_->save_as();
    EXPECT_EQ(controller_->current(), "plarn-preset://Tolvane/Parvolent/k-uuid");
}

TEST_F(ControllerOverLibrary, APoisonedPluginIsReportedOnLoadAndSilentOnSave) {
    write_file(user() / "Known.tolvanepreset", preset_bytes("Known", "", state_bytes({}), "k-uuid"));
    try {
        // The guard needs a name to live until the throw. Unwinding then releases it during an
        // exception, which is what poisons the mutex.
        auto guard = plugin_->lock();
        throw std::runtime_error("fatal while holding the plug-in");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(plugin_->is_poisoned());

    ::testing::internal::CaptureStderr();
    controller_->step(+1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not lock plugin to load preset\n");
    EXPECT_EQ(controller_->current(), std::nullopt);

    // A path is set so that a missing file cannot be put down to a cancelled dialog.
    dialog_->answer = user() / "New.tolvanepreset";
    ::testing::internal::CaptureStderr();
    controller_->save_as();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dialog_->requests.empty());  // nothing collected, so no dialog
    EXPECT_FALSE(fs::exists(user() / "New.tolvanepreset"));
}

TEST_F(ControllerOverLibrary, ListingUsesThePresetsFolderButSavingNeverDoes) {
    write_file(factory_.path() / "Init.tolvanepreset", preset_bytes("Init", "", state_bytes({}), "f-uuid"));
    write_file(user() / "Pads" / "Air.tolvanepreset", preset_bytes("Air", "Pads", state_bytes({}), "u-uuid"));
    // Factory presets come before user ones, so the steps give Init, then Air, and the third wraps
    // from index 1 back to Init.
    controller_->step(+1);
    EXPECT_EQ(controller_->current_name(), "Init");
    controller_->step(+1);
    EXPECT_EQ(controller_->current_name(), "Air");
    controller_->step(+1);
    EXPECT_EQ(controller_->current_name(), "Init");

    // Saving while a factory preset is current writes into the user folder, and
    // the factory file stays as it was.
    const auto before = read_file(factory_.path() / "Init.tolvanepreset");
    controller_->save();
    EXPECT_EQ(read_file(factory_.path() / "Init.tolvanepreset"), before);
    EXPECT_TRUE(fs::exists(user() / "Init.tolvanepreset"));
}

}  // namespace
}  // namespace plarn::standalone::testing
