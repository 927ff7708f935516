/*
 * Exercises the preset store against real files under a temporary home: listing, lookup, loading
 * and saving. Each test lays out files first, then builds a store and compares what it returns
 * with what is on disk afterwards. Listing is the base of the rest, since its order decides which
 * preset a name finds, and it can also write, giving user files without a uuid a new one. Several
 * tests therefore compare file bytes before and after, to show which files must stay untouched.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/tests/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace presets = plarn::presets;
using plarn::PresetMeta;
using plarn::PresetRef;
using plarn::PresetScope;
using plarn::PresetStore;

constexpr std::uint64_t kId = 0xC0FFEE;
constexpr std::uint64_t kOtherId = 0xBADBEEF;

// Wraps a one-parameter envelope (id 7) in a preset file. With the default empty custom bytes the
// envelope has L1 = 0, which parses to an absent custom state. Calls with equal arguments are
// expected to give equal bytes, so tests call it again to check that a file on disk has not
// changed.
std::vector<std::uint8_t> preset_bytes(const PresetMeta& meta, std::uint64_t id = kId, double value = 0.5,
                                       std::vector<std::uint8_t> custom = {}) {
    const std::vector<std::uint32_t> ids = {7};
    const std::vector<double> values = {value};
    return plarn::preset::write_preset_file(meta, plarn::state::serialize_state(id, ids, values, custom, {}));
}

class PresetStoreTest : public plarn::testing::TempHome {
protected:
    PresetStore make_store() const {
        // The override given here must match the folder that user() returns, or the tests would
        // place files where the store does not look.
        PresetStore store("Tolvane", "Parvolent", kId, "tolvane/parvolent");
        store.extension = "tolvanepreset";
        store.factory_root = factory();
        return store;
    }
    fs::path user() const { return home() / "Library/Audio/Presets/tolvane/parvolent"; }
    fs::path factory() const { return home() / "factory"; }
    fs::path outside() const { return home() / "outside"; }

    void put(const fs::path& p, const PresetMeta& meta, std::uint64_t id = kId) { write_bytes(p, preset_bytes(meta, id)); }

    // Flattens each preset to "scope:category:name", with "-" for no category, so one comparison
    // covers order, scope and category together.
    static std::vector<std::string> names(const std::vector<PresetRef>& list) {
        std::vector<std::string> out;
        for (const PresetRef& r : list) {
            out.push_back(std::string(plarn::scope_label(r.scope)) + ":" + r.category.value_or("-") + ":" + r.name);
        }
        return out;
    }
};

// Sorted by scope (factory, user, pack), then category with none first, then name. "Acid" comes
// from a header and outranks the folder "Bass". A file lying directly in "packs" has pack scope
// and takes that folder's name as its category.
TEST_F(PresetStoreTest, ListingOrderOverTheThreeScopes) {
    put(user() / "b.tolvanepreset", {.uuid = "u1", .name = "Zed"});
    put(user() / "a.tolvanepreset", {.uuid = "u2", .name = "Alpha"});
    put(user() / "Bass" / "x.tolvanepreset", {.uuid = "u3", .name = "Deep"});
    put(user() / "Bass" / "y.tolvanepreset", {.uuid = "u4", .name = "Deep", .category = "Acid"});
    put(user() / "packs" / "MyPack" / "p.tolvanepreset", {.uuid = "u5", .name = "Packed"});
    put(user() / "packs" / "q.tolvanepreset", {.uuid = "u6", .name = "Loose"});
    put(factory() / "f.tolvanepreset", {.uuid = "f1", .name = "Init"});
    put(factory() / "Keys" / "g.tolvanepreset", {.uuid = "f2", .name = "Bell"});
    put(factory() / "Keys" / "h.tolvanepreset", {.uuid = "f3", .name = "Bell"});

    const auto list = make_store().enumerate();
    EXPECT_EQ(names(list), (std::vector<std::string>{
                               "factory:-:Init", "factory:Keys:Bell", "factory:Keys:Bell", "user:-:Alpha",
                               "user:-:Zed", "user:Acid:Deep", "user:Bass:Deep", "pack:MyPack:Packed",
                               "pack:packs:Loose"}));
    // Equal keys keep walk order (file names g before h).
    EXPECT_EQ(list[1].uuid, "f2");
    EXPECT_EQ(list[2].uuid, "f3");
    EXPECT_EQ(list[3].uri, "plarn-preset://Tolvane/Parvolent/u2");
}

// The extension matches in any letter case, and plarnpreset is accepted beside the store's own. A
// name such as ".tolvanepreset" has no extension in std::filesystem terms. Hidden folders are
// still walked, and a file may lie six folders down but not seven.
TEST_F(PresetStoreTest, WhichFilesAreListed) {
    put(user() / "upper.TOLVANEPRESET", {.uuid = "a", .name = "upper"});
    put(user() / "default.plarnpreset", {.uuid = "b", .name = "default ext"});
    put(user() / ".tolvanepreset", {.uuid = "c", .name = "dot only"});
    put(user() / ".hidden" / "in hidden folder.tolvanepreset", {.uuid = "d", .name = "hidden folder"});
    put(user() / "other.txt", {.uuid = "e", .name = "other ext"});
    put(user() / "foreign.tolvanepreset", {.uuid = "f", .name = "foreign"}, kOtherId);
    // Magic and version alone make 8 bytes, too short to hold the header length.
    write_bytes(user() / "junk.tolvanepreset", {'P', 'L', 'P', 'S', 1, 0, 0, 0});
    const std::vector<std::uint8_t> not_an_envelope = {1};
    // The outer preset file is well formed here; its one-byte state is what keeps it off the list,
    // so listing has to parse the envelope too.
    write_bytes(user() / "bad-state.tolvanepreset",
                plarn::preset::write_preset_file({.uuid = "g", .name = "bad"}, not_an_envelope));
    fs::path six = user();
    for (int i = 1; i <= 6; ++i) {
        six /= "d" + std::to_string(i);
    }
    put(six / "six.tolvanepreset", {.uuid = "h", .name = "six deep"});
    put(six / "d7" / "seven.tolvanepreset", {.uuid = "i", .name = "seven deep"});

    std::vector<std::string> listed;
    for (const PresetRef& r : make_store().enumerate()) {
        listed.push_back(r.name);
    }
    // Sorted by name because this test is about which files appear, not about their order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"default ext", "hidden folder", "six deep", "upper"}));
}

TEST_F(PresetStoreTest, CategoryFromHeaderOrFolder) {
    put(user() / "Bass" / "a.tolvanepreset", {.uuid = "1", .name = "in bass"});
    put(user() / "b.tolvanepreset", {.uuid = "2", .name = "at root"});
    put(user() / "Bass" / "c.tolvanepreset", {.uuid = "3", .name = "header wins", .category = "Lead"});
    put(user() / "packs" / "MyPack" / "d.tolvanepreset", {.uuid = "4", .name = "in pack"});
    for (const PresetRef& r : make_store().enumerate()) {
        SCOPED_TRACE(r.name);
        if (r.name == "in bass") {
            EXPECT_EQ(r.category, "Bass");
        } else if (r.name == "at root") {
            EXPECT_EQ(r.category, std::nullopt);
        } else if (r.name == "header wins") {
            EXPECT_EQ(r.category, "Lead");
        } else {
            // This branch is the "in pack" preset, whose category is the folder below "packs", not
            // "packs" itself.
            EXPECT_EQ(r.category, "MyPack");
            EXPECT_EQ(r.scope, PresetScope::Pack);
        }
    }
}

// Factory presets come first in the list, yet the user's copy survives a shared uuid. Two empty
// uuids do not count as equal, otherwise one of the unnamed-uuid factory files would vanish.
TEST_F(PresetStoreTest, DuplicateUuidKeepsTheUserPreset) {
    put(user() / "mine.tolvanepreset", {.uuid = "same", .name = "Mine"});
    put(factory() / "theirs.tolvanepreset", {.uuid = "same", .name = "Theirs"});
    put(factory() / "a.tolvanepreset", {.name = "no uuid 1"});
    put(factory() / "b.tolvanepreset", {.name = "no uuid 2"});
    EXPECT_EQ(names(make_store().enumerate()),
              (std::vector<std::string>{"factory:-:no uuid 1", "factory:-:no uuid 2", "user:-:Mine"}));
}

// Listing gives a user file without a uuid a new one and stores it in the file. The comment, tags,
// default flag, custom bytes and mode are all set to unusual values so that a rewrite that loses
// one of them shows up.
TEST_F(PresetStoreTest, UuidBackFillRewritesUserFilesOnly) {
    const PresetMeta meta{.name = "Fresh", .author = "Me", .comment = "c", .tags = {"t1", "t2"}, .is_default = true};
    const fs::path file = user() / "Bass" / "fresh.tolvanepreset";
    write_bytes(file, preset_bytes(meta, kId, 0.75, {4, 5}));
    ::chmod(file.c_str(), 0640);
    put(factory() / "f.tolvanepreset", {.name = "Factory"});

    const PresetStore store = make_store();
    const auto first = store.enumerate();
    // The indexes below rely on this count and on factory presets sorting before user ones.
    ASSERT_EQ(first.size(), 2u);
    const PresetRef& fresh = first[1];
    ASSERT_EQ(fresh.name, "Fresh");
    ASSERT_EQ(fresh.uuid.size(), 36u);
    EXPECT_EQ(fresh.uri, "plarn-preset://Tolvane/Parvolent/" + fresh.uuid);

    // Everything else in the file is kept, and so is its mode.
    const auto bytes = read_bytes(file);
    const auto parsed = plarn::preset::read_preset_file(bytes);
    ASSERT_TRUE(parsed.has_value());
    PresetMeta expected = meta;
    expected.uuid = fresh.uuid;
    EXPECT_EQ(parsed->meta, expected);
    // Kept in a variable because original_state is a view into it and would dangle over a
    // temporary.
    const auto original = preset_bytes(meta, kId, 0.75, {4, 5});
    const auto original_state = plarn::preset::read_preset_file(original)->state;
    EXPECT_TRUE(std::equal(parsed->state.begin(), parsed->state.end(), original_state.begin(), original_state.end()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // A rewrite through a temporary file gives the new file its own mode unless the old one is
    // carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // The same uuid on a second listing shows that it was read from disk and not minted afresh
    // each time.
    const auto second = store.enumerate();
    EXPECT_EQ(second[1].uuid, fresh.uuid);

    // The factory file is never written: its URI ends in "/", and that URI finds nothing.
    EXPECT_EQ(first[0].uuid, "");
    EXPECT_EQ(first[0].uri, "plarn-preset://Tolvane/Parvolent/");
    EXPECT_EQ(read_bytes(factory() / "f.tolvanepreset"), preset_bytes({.name = "Factory"}));
    EXPECT_FALSE(store.find(first[0].uri).has_value());
}

// Replacing a file by rename needs write permission on the folder, not on the file, so the store
// has to respect the file's own mode 0444. The preset is still listed, with an empty uuid.
TEST_F(PresetStoreTest, ReadOnlyUserFileKeepsEmptyUuid) {
    const fs::path file = user() / "ro.tolvanepreset";
    put(file, {.name = "Locked"});
    ::chmod(file.c_str(), 0444);
    const auto list = make_store().enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uuid, "");
    EXPECT_EQ(list[0].uri, "plarn-preset://Tolvane/Parvolent/");
    EXPECT_EQ(read_bytes(file), preset_bytes({.name = "Locked"}));
}

// A write that fails half-way (here: the file-size limit) must leave the old file
// whole and no temporary file behind.
TEST_F(PresetStoreTest, FailedWritesLeaveTheOldFileWhole) {
    const fs::path saved = user() / "Lead.tolvanepreset";
    const fs::path unnamed = user() / "Unnamed.tolvanepreset";
    put(saved, {.uuid = "keep", .name = "Lead"});
    // The 300-byte comment pushes the uuid rewrite past the 128-byte limit set below, so the
    // back-fill fails as well as the save.
    write_bytes(unnamed, preset_bytes({.name = "No uuid", .comment = std::string(300, 'c')}));
    const auto saved_before = read_bytes(saved);
    const auto unnamed_before = read_bytes(unnamed);

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The default action of SIGXFSZ ends the process; ignored, the oversized write returns an
    // error that the store can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Just the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    small.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const PresetStore store = make_store();
    // 100 entries of 12 bytes, the 20-byte header and two 8-byte lengths make an envelope of 1236
    // bytes, far over the limit.
    const std::vector<std::pair<std::uint32_t, double>> many(100, {1, 0.5});
    const auto r = store.save({.name = "Lead"}, many, {});
    // Listed while the limit still holds, since the listing itself tries to write the missing
    // uuid.
    const auto listed = store.enumerate();

    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // The checks wait until limit and handler are restored: a failing ASSERT returns at once and
    // would leave both in force for later tests.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), plarn::PresetError::Kind::Io);
    EXPECT_EQ(read_bytes(saved), saved_before);
    EXPECT_EQ(read_bytes(unnamed), unnamed_before);
    ASSERT_EQ(listed.size(), 2u);
    // "Lead" sorts before "No uuid", hence index 1.
    EXPECT_EQ(listed[1].name, "No uuid");
    EXPECT_EQ(listed[1].uuid, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(user()), fs::directory_iterator()), 2);
}

TEST_F(PresetStoreTest, SpecialFilesUnderAPresetNameAreSkipped) {
    put(user() / "b.tolvanepreset", {.uuid = "b", .name = "Real"});
    fs::create_directories(user());
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero has no end, so a
    // listing that opened either like a plain file could hang. The type must be judged on the
    // link's target, because links to regular files are listed.
    ASSERT_EQ(::mkfifo((user() / "a-fifo.tolvanepreset").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", user() / "c-zero.tolvanepreset");
    EXPECT_EQ(names(make_store().enumerate()), (std::vector<std::string>{"user:-:Real"}));
}

// The name matches an existing user preset, so the save aims at that file and must be refused by
// its mode before anything is replaced.
TEST_F(PresetStoreTest, SaveDoesNotReplaceAReadOnlyPreset) {
    const fs::path file = user() / "Lead.tolvanepreset";
    put(file, {.uuid = "ro", .name = "Lead"});
    ::chmod(file.c_str(), 0444);
    const auto r = make_store().save({.name = "Lead"}, {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "preset io: Permission denied");
    EXPECT_EQ(read_bytes(file), preset_bytes({.uuid = "ro", .name = "Lead"}));
}

// Presets reached through a link leading outside are listed but get no uuid, because storing one
// would change a file outside the folder.
TEST_F(PresetStoreTest, BackFillNeverWritesThroughALinkOutOfTheFolder) {
    put(outside() / "linked-dir" / "a.tolvanepreset", {.name = "Via folder link"});
    put(outside() / "b.tolvanepreset", {.name = "Via file link"});
    fs::create_directories(user());
    fs::create_symlink(outside() / "linked-dir", user() / "Linked");
    fs::create_symlink(outside() / "b.tolvanepreset", user() / "b.tolvanepreset");
    put(user() / "Real" / "c.tolvanepreset", {.name = "Link target inside"});
    fs::create_symlink(user() / "Real" / "c.tolvanepreset", user() / "c-link.tolvanepreset");

    // The link inside the folder and its target are one preset with one uuid.
    const auto list = make_store().enumerate();
    // Five paths hold four files' worth of names but three presets: one by folder link, one by
    // file link, and one for the real file together with its inner link.
    ASSERT_EQ(list.size(), 3u);
    for (const PresetRef& r : list) {
        SCOPED_TRACE(r.name);
        if (r.name == "Link target inside") {
            EXPECT_EQ(r.uuid.size(), 36u);
        } else {
            EXPECT_EQ(r.uuid, "");
        }
    }
    EXPECT_EQ(read_bytes(outside() / "linked-dir" / "a.tolvanepreset"), preset_bytes({.name = "Via folder link"}));
    EXPECT_EQ(read_bytes(outside() / "b.tolvanepreset"), preset_bytes({.name = "Via file link"}));
    // Renaming a new file onto a link would replace the link with a regular file, so both links
    // must still be links.
    EXPECT_TRUE(fs::is_symlink(user() / "b.tolvanepreset"));
    EXPECT_TRUE(fs::is_symlink(user() / "c-link.tolvanepreset"));
}

TEST_F(PresetStoreTest, FindByUriUuidOrName) {
    put(user() / "Bass" / "a.tolvanepreset", {.uuid = "ub", .name = "Lead"});
    put(user() / "Acid" / "b.tolvanepreset", {.uuid = "ua", .name = "Lead"});
    // This name equals the first preset's uuid, which makes the lookup "ub" ambiguous on purpose.
    put(user() / "c.tolvanepreset", {.uuid = "uc", .name = "ub"});
    put(factory() / "d.tolvanepreset", {.uuid = "fd", .name = "Pad"});
    put(user() / "e.tolvanepreset", {.uuid = "ue", .name = "Pad"});
    const PresetStore store = make_store();

    struct Case {
        const char* text;
        std::optional<std::string> uuid;
    };
    // A name shared by several presets resolves to the first in listing order. Vendor and plug-in
    // in a URI must match the store's exactly, so "parvolent" finds nothing. Names are
    // case-sensitive too, and empty text finds nothing.
    const Case cases[] = {
        {"plarn-preset://Tolvane/Parvolent/ub", "ub"},
        {"ub", "ub"},                 // uuid before name
        {"Lead", "ua"},               // category Acid sorts before Bass
        {"Pad", "fd"},                // factory wins over user
        {"plarn-preset://Other/Parvolent/ub", std::nullopt},
        {"plarn-preset://Tolvane/parvolent/ub", std::nullopt},
        {"plarn-preset://Tolvane/Parvolent/", std::nullopt},
        {"lead", std::nullopt},
        {"", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = store.find(c.text);
        // Asserted first so that c.uuid is known to hold a value when it is read below.
        ASSERT_EQ(found.has_value(), c.uuid.has_value());
        if (found) {
            EXPECT_EQ(found->uuid, *c.uuid);
        }
    }
}

TEST_F(PresetStoreTest, LoadGivesTheAcceptedState) {
    write_bytes(user() / "a.tolvanepreset", preset_bytes({.uuid = "ua", .name = "A"}, kId, 0.25, {1, 2, 3}));
    const PresetStore store = make_store();
    const auto loaded = store.load("A");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().values, (std::vector<std::pair<std::uint32_t, double>>{{7, 0.25}}));
    EXPECT_EQ(loaded.value().custom_state, (std::vector<std::uint8_t>{1, 2, 3}));

    const auto missing = store.load("B");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "preset not found");

    // A file that stops being this plug-in's between listing and loading.
    put(home() / "foreign.tolvanepreset", {.name = "F"}, kOtherId);
    EXPECT_FALSE(presets::load_preset_file(home() / "foreign.tolvanepreset", kId).has_value());
    EXPECT_FALSE(presets::load_preset_file(home() / "absent.tolvanepreset", kId).has_value());
    // The same file loads under its own id, which shows that the refusal above was due to the id
    // and not to the file.
    EXPECT_TRUE(presets::load_preset_file(home() / "foreign.tolvanepreset", kOtherId).has_value());
}

// A preset is matched by name and category, and a second save overwrites its file. The existing
// uuid wins over the one passed in, so links to the preset keep working.
TEST_F(PresetStoreTest, SaveCreatesThenRewritesTheSameFile) {
    const PresetStore store = make_store();
    const std::vector<std::pair<std::uint32_t, double>> v1 = {{1, 0.1}, {2, 0.2}};
    const std::vector<std::uint8_t> custom = {9};
    const auto first = store.save({.name = "My: Lead", .category = "Bass/Sub", .tags = {"x"}}, v1, custom);
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Slash and colon turn into dashes in the path alone: "Bass/Sub" becomes one folder,
    // "Bass-Sub", while the returned category keeps its slash.
    const fs::path expected_path = user() / "Bass-Sub" / "My- Lead.tolvanepreset";
    EXPECT_EQ(first.value().path, expected_path);
    EXPECT_EQ(first.value().scope, PresetScope::User);
    EXPECT_EQ(first.value().uuid.size(), 36u);
    EXPECT_EQ(first.value().category, "Bass/Sub");
    EXPECT_EQ(first.value().tags, (std::vector<std::string>{"x"}));

    // The second save has fewer values and no custom bytes, so anything left over from the first
    // would show: state is replaced, not merged.
    const std::vector<std::pair<std::uint32_t, double>> v2 = {{1, 0.9}};
    const auto second = store.save({.uuid = "ignored", .name = "My: Lead", .category = "Bass/Sub"}, v2, {});
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second.value().uuid, first.value().uuid);
    EXPECT_EQ(second.value().path, expected_path);
    const auto loaded = store.load(second.value().uri);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().values, v2);
    EXPECT_FALSE(loaded.value().custom_state.has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(expected_path.parent_path()), fs::directory_iterator()), 1);
}

// Factory and pack presets with the same name are not matched, so each save here creates a user
// preset of its own.
TEST_F(PresetStoreTest, SaveMatchesUserPresetsOnlyAndReplacesWhatIsAtTheTarget) {
    put(factory() / "init.tolvanepreset", {.uuid = "f", .name = "Init"});
    put(user() / "packs" / "P" / "pad.tolvanepreset", {.uuid = "p", .name = "Pad", .category = "P"});
    // Another preset already sits at the path a new "Lead" will take.
    put(user() / "Lead.tolvanepreset", {.uuid = "other", .name = "Something else"});
    const PresetStore store = make_store();

    const auto init = store.save({.name = "Init"}, {}, {});
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(init.value().path, user() / "Init.tolvanepreset");
    EXPECT_NE(init.value().uuid, "f");

    const auto pad = store.save({.name = "Pad", .category = "P"}, {}, {});
    ASSERT_TRUE(pad.ok());
    // The pack preset also has category "P", yet the new file goes to "P" directly under the user
    // folder, outside "packs".
    EXPECT_EQ(pad.value().path, user() / "P" / "Pad.tolvanepreset");

    // No user preset is named "Lead", so the uuid passed in is used. The file already at that path
    // is overwritten, and its preset "Something else" disappears along with its uuid.
    const auto lead = store.save({.uuid = "chosen", .name = "Lead"}, {}, {});
    ASSERT_TRUE(lead.ok());
    EXPECT_EQ(lead.value().path, user() / "Lead.tolvanepreset");
    EXPECT_EQ(lead.value().uuid, "chosen");
    EXPECT_FALSE(store.find("Something else").has_value());
}

TEST_F(PresetStoreTest, SaveRefusals) {
    const PresetStore store = make_store();
    // Each of these cleans to an empty file name: question marks, blanks, dots and dashes leave
    // nothing to build a path from.
    for (const char* name : {"", "?\?\?", " .-"}) {
        SCOPED_TRACE(name);
        const auto r = store.save({.name = name}, {}, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "preset name is empty");
    }

    // Neither a linked category folder nor a linked file may take the write outside.
    fs::create_directories(outside());
    fs::create_directories(user());
    fs::create_symlink(outside(), user() / "Evil");
    write_bytes(outside() / "target.bin", {1, 2, 3});
    fs::create_symlink(outside() / "target.bin", user() / "Lead.tolvanepreset");
    // The first case leads outside through its category folder, the second through the target file
    // itself.
    for (const PresetMeta& meta : {PresetMeta{.name = "X", .category = "Evil"}, PresetMeta{.name = "Lead"}}) {
        SCOPED_TRACE(meta.name);
        const auto r = store.save(meta, {}, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "preset io: the path leads outside the preset folder");
    }
    // The one entry left is target.bin, so no "X" preset or temporary file was written through the
    // folder link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_bytes(outside() / "target.bin"), (std::vector<std::uint8_t>{1, 2, 3}));

    // A folder where the file should go is an I/O error, not a crash.
    fs::create_directories(user() / "Dir.tolvanepreset");
    const auto r = store.save({.name = "Dir"}, {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), plarn::PresetError::Kind::Io);
}

// Without HOME there is no user root, so the user file is not listed although it exists, and the
// factory root still works by itself.
TEST_F(PresetStoreTest, WithoutHomeOnlyFactoryPresetsAreListed) {
    put(factory() / "f.tolvanepreset", {.uuid = "f", .name = "Init"});
    put(user() / "u.tolvanepreset", {.uuid = "u", .name = "Mine"});
    ::unsetenv("HOME");
    // Built after HOME is cleared, because the user root is settled by the time the constructor
    // returns.
    const PresetStore store = make_store();
    EXPECT_EQ(names(store.enumerate()), (std::vector<std::string>{"factory:-:Init"}));
}

}  // namespace
