// The built bundle as a Linux host finds, opens and scans it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/tests/vst3_bundle.hpp"

namespace plarn::vst3::testing {
namespace {

// Checks the built bundle from outside: the symbols it exports and the libraries it needs, read
// with command-line tools, then the factory's records, reference count, instance creation and host
// context, and last the entry and exit count. The library is opened once per program, so all tests
// share one factory and one entry count, and a test that changes the host context or the entry
// count puts it back before it ends. The factory tests start from this helper, whose call to
// GetPluginFactory sets the shared reference count back to 1, so references left by an earlier
// test do not matter. If the bundle did not load, the helper records the loader's error and
// returns null, which callers must assert on before reading a table.
IPluginFactory* factory() {
    const Bundle& b = bundle();
    EXPECT_NE(b.handle, nullptr) << b.path << ": " << b.error;
    if (b.get_factory == nullptr) return nullptr;
    return b.get_factory();
}

// A class id is 16 raw bytes without a terminator and may hold zeros, so the length is given and
// the comparison covers every byte.
std::string cid_of(const char* bytes) { return std::string(bytes, 16); }

// Compiled into this program from the export header, so ids read out of the bundle are compared
// with an independent copy of the constant.
const Uid kOurClass = Vst3Export<parvolent::Parvolent>::class_id;

TEST(Vst3Bundle, ExportsExactlyTheSevenEntryPoints) {
    // The path is set before the library is opened, so this works even after a failed load. The
    // quotes keep a path with spaces in one argument.
    const std::string command = "nm -D --defined-only '" + bundle().path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        // "address type name": only code and data the library defines.
        char address[64] = {};
        char type = 0;
        char name[256] = {};
        // The widths 63 and 255 leave room for the terminator in the arrays of 64 and 256. A line
        // such as "0000000000001139 T ModuleExit" fills three fields and adds "ModuleExit"; a line
        // that fills fewer is passed over.
        if (std::sscanf(line.data(), "%63s %c %255s", address, &type, name) == 3) names.insert(name);
    }
    // The exit status tells a tool that failed or is not installed from a library that exports
    // nothing; both would leave the set empty.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry",
                                            "BundleEntry",      "bundleExit",  "BundleExit"};
    // Comparing whole sets catches an extra exported symbol as well as a missing one.
    EXPECT_EQ(names, expected);
}

TEST(Vst3Bundle, LinksNoAudioOrMidiLibrary) {
    const std::string command = "readelf -d '" + bundle().path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        // The matching lines are kept whole, so a failure below can print the full list of needed
        // libraries.
        if (std::strstr(line.data(), "(NEEDED)") != nullptr) needed += line.data();
        if (std::strstr(line.data(), "(FLAGS_1)") != nullptr) {
            // NODELETE makes the loader keep the library mapped after dlclose, so its code and
            // static data stay valid until the process ends.
            EXPECT_NE(std::strstr(line.data(), "NODELETE"), nullptr);
        }
    }
    ASSERT_EQ(pclose(pipe), 0);
    // X11, EGL and OpenGL are the editor's; the audio and MIDI libraries are the
    // standalone's alone.
    for (const char* lib : {"rtaudio", "rtmidi", "asound", "jack", "pulse"}) {
        // A substring search, so "asound" also matches a versioned name such as "libasound.so.2".
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib << " in\n" << needed;
    }
}

TEST(Vst3Bundle, FactoryAndClassInformation) {
    IPluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    const auto* t = vtbl_of<IPluginFactory3>(f);

    PFactoryInfo info;
    // The 0xAB fill makes a field the factory left unwritten visible. A zero in the last byte of a
    // text field then proves the factory wrote to its end.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(t->getFactoryInfo(f, &info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tolvane");
    EXPECT_STREQ(info.url, "https://www.tolvane.com");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(info.vendor[63], 0);  // zero-filled behind the text
    EXPECT_EQ(t->getFactoryInfo(f, nullptr), kInvalidArgument);

    EXPECT_EQ(t->countClasses(f), 1);
    PClassInfo c;
    std::memset(&c, 0xAB, sizeof c);
    ASSERT_EQ(t->getClassInfo(f, 0, &c), kResultOk);
    EXPECT_EQ(cid_of(c.cid), std::string(kOurClass.data(), 16));
    EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "Parvolent");
    EXPECT_EQ(c.name[63], 0);

    // The second record form repeats the id, cardinality, category and name, which must agree with
    // the first form, and adds flags, subcategories, vendor and versions.
    PClassInfo2 c2;
    std::memset(&c2, 0xAB, sizeof c2);
    ASSERT_EQ(t->getClassInfo2(f, 0, &c2), kResultOk);
    EXPECT_EQ(cid_of(c2.cid), std::string(kOurClass.data(), 16));
    EXPECT_EQ(c2.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c2.category, "Audio Module Class");
    EXPECT_STREQ(c2.name, "Parvolent");
    EXPECT_EQ(c2.classFlags, 0u);
    EXPECT_STREQ(c2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(c2.vendor, "Tolvane");
    EXPECT_STREQ(c2.version, "1.0.0");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.7.1");
    EXPECT_EQ(c2.sdkVersion[63], 0);

    PClassInfoW cw;
    std::memset(&cw, 0xAB, sizeof cw);
    ASSERT_EQ(t->getClassInfoUnicode(f, 0, &cw), kResultOk);
    // In this form the category and subcategories are still char strings while name, vendor and
    // versions are UTF-16, hence the two kinds of comparison. from_utf16 turns a non-ASCII unit
    // into '?', so a wrong character cannot pass as a match.
    EXPECT_EQ(cid_of(cw.cid), std::string(kOurClass.data(), 16));
    EXPECT_STREQ(cw.category, "Audio Module Class");
    EXPECT_EQ(from_utf16(cw.name), "Parvolent");
    EXPECT_STREQ(cw.subCategories, "Fx|Dynamics");
    EXPECT_EQ(from_utf16(cw.vendor), "Tolvane");
    EXPECT_EQ(from_utf16(cw.version), "1.0.0");
    EXPECT_EQ(from_utf16(cw.sdkVersion), "VST 3.7.1");
    EXPECT_EQ(cw.sdkVersion[63], 0);

    // Index 1 and -1, null records.
    for (const int32 index : {1, -1}) {
        // With one class, 0 is the sole valid index; 1 tests the upper bound and -1 the lower.
        EXPECT_EQ(t->getClassInfo(f, index, &c), kInvalidArgument);
        EXPECT_EQ(t->getClassInfo2(f, index, &c2), kInvalidArgument);
        EXPECT_EQ(t->getClassInfoUnicode(f, index, &cw), kInvalidArgument);
    }
    EXPECT_EQ(t->getClassInfo(f, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(t->getClassInfo2(f, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(t->getClassInfoUnicode(f, 0, nullptr), kInvalidArgument);
}

TEST(Vst3Bundle, InterfacesAndCounts) {
    IPluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    const auto* t = vtbl_of<IPluginFactory3>(f);
    for (const Uid& id : {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid}) {
        void* obj = nullptr;
        EXPECT_EQ(t->queryInterface(f, id.data(), &obj), kResultOk);
        // The four interfaces extend one another, so one table serves them all and the same
        // pointer comes back. Each success adds a reference, which takes the count from 1 to 5.
        EXPECT_EQ(obj, f);
    }
    // Starts non-null, so the null check below proves that a refused query clears the output.
    void* obj = f;
    EXPECT_EQ(t->queryInterface(f, IComponent::iid.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Four queries above plus the count GetPluginFactory set.
    EXPECT_EQ(t->addRef(f), 6u);
    EXPECT_EQ(t->release(f), 5u);
    // Every GetPluginFactory sets the count back to 1; the factory is never freed.
    IPluginFactory* again = bundle().get_factory();
    EXPECT_EQ(again, f);
    // The call above took the count from 5 to 1, so one release reaches 0. The factory must still
    // answer afterwards.
    EXPECT_EQ(t->release(f), 0u);
    EXPECT_EQ(t->countClasses(f), 1);
    EXPECT_EQ(bundle().get_factory(), f);
    // The reset also lifts a count of 0 to 1, so this reference makes 2.
    EXPECT_EQ(t->addRef(f), 2u);
}

TEST(Vst3Bundle, CreateInstanceChecksItsArgumentsAndTheClassId) {
    IPluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    const auto* t = vtbl_of<IPluginFactory3>(f);
    // Preset to a non-null value so that clearing on failure can be seen.
    void* obj = f;
    const Uid other = make_uid(1, 2, 3, 4);
    EXPECT_EQ(t->createInstance(f, nullptr, IComponent::iid.data(), &obj), kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(t->createInstance(f, kOurClass.data(), nullptr, &obj), kInvalidArgument);
    EXPECT_EQ(t->createInstance(f, kOurClass.data(), IComponent::iid.data(), nullptr), kInvalidArgument);
    EXPECT_EQ(t->createInstance(f, other.data(), IComponent::iid.data(), &obj), kResultFalse);
    // Listed, not yet instantiated: the component object comes later.
    obj = f;
    EXPECT_EQ(t->createInstance(f, kOurClass.data(), IComponent::iid.data(), &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
}

// A host context that answers the Linux run loop, counting its references.
struct FakeRunLoop {
    // Must stay the first member: callers read the table pointer from the object's own address.
    const Linux::IRunLoop::Vtbl* vtbl;
    // Starts at 1 for the test's own reference, so a value of 2 means that the factory holds one.
    int refs = 1;
};
// A context with a null loop plays a host that offers no run loop. The table pointer comes first
// here too.
struct FakeContext {
    const IHostApplication::Vtbl* vtbl;
    FakeRunLoop* loop = nullptr;
};

// A successful query counts as a reference that the caller must release, so the count goes up
// before the pointer is handed out.
tresult loop_query(void* self, const char* iid, void** obj) {
    if (uid_equal(iid, Linux::IRunLoop::iid) || uid_equal(iid, FUnknown::iid)) {
        ++static_cast<FakeRunLoop*>(self)->refs;
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
uint32 loop_add(void* self) { return static_cast<uint32>(++static_cast<FakeRunLoop*>(self)->refs); }
uint32 loop_release(void* self) { return static_cast<uint32>(--static_cast<FakeRunLoop*>(self)->refs); }
// The null slots are the loop's own methods. setHostContext may query and count the loop but must
// call nothing else on it, or the test would crash.
const Linux::IRunLoop::Vtbl kLoopVtbl{&loop_query, &loop_add, &loop_release, nullptr, nullptr, nullptr, nullptr};

tresult context_query(void* self, const char* iid, void** obj) {
    auto* context = static_cast<FakeContext*>(self);
    // The reference goes to the loop, not to the context, because loop_query runs on the loop
    // object.
    if (uid_equal(iid, Linux::IRunLoop::iid) && context->loop != nullptr) return loop_query(context->loop, iid, obj);
    *obj = nullptr;
    return kNoInterface;
}
// Contexts are not counted here; one constant answer serves both addRef and release.
uint32 context_ref(void*) { return 1; }
const IHostApplication::Vtbl kContextVtbl{&context_query, &context_ref, &context_ref, nullptr, nullptr};

TEST(Vst3Bundle, HostContextKeepsTheRunLoopItAnswers) {
    IPluginFactory* f = factory();
    ASSERT_NE(f, nullptr);
    const auto* t = vtbl_of<IPluginFactory3>(f);
    FakeRunLoop first{&kLoopVtbl};
    FakeRunLoop second{&kLoopVtbl};
    FakeContext with_first{&kContextVtbl, &first};
    FakeContext with_second{&kContextVtbl, &second};
    FakeContext without{&kContextVtbl, nullptr};

    // The cast works because a FakeContext begins with its table pointer, as an interface object
    // does.
    EXPECT_EQ(t->setHostContext(f, reinterpret_cast<FUnknown*>(&with_first)), kResultOk);
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(t->setHostContext(f, reinterpret_cast<FUnknown*>(&with_second)), kResultOk);
    // Replacing the context releases the earlier loop: first goes from 2 to 1 while second goes
    // from 1 to 2.
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    // A context without a run loop still replaces the old one, so the kept loop is released and
    // not carried over.
    EXPECT_EQ(t->setHostContext(f, reinterpret_cast<FUnknown*>(&without)), kResultOk);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(t->setHostContext(f, reinterpret_cast<FUnknown*>(&with_first)), kResultOk);
    // Clearing the context is needed here: the factory outlives the test, and the loops are on
    // this stack frame.
    EXPECT_EQ(t->setHostContext(f, nullptr), kResultOk);
    EXPECT_EQ(first.refs, 1);
}

TEST(Vst3Bundle, ModuleEntryAndExitCountInPairs) {
    const Bundle& b = bundle();
    ASSERT_NE(b.module_entry, nullptr);
    ASSERT_NE(b.module_exit, nullptr);
    // bundle() entered once.
    EXPECT_TRUE(b.module_entry(b.handle));
    // The entry above made the count 2, so two exits bring it to 0 and a third is refused.
    EXPECT_TRUE(b.module_exit());
    EXPECT_TRUE(b.module_exit());
    EXPECT_FALSE(b.module_exit());  // unbalanced
    // Restores the single entry made by bundle(), which other tests in this process rely on.
    EXPECT_TRUE(b.module_entry(b.handle));
    // The factory still answers after a balanced exit; nothing was torn down.
    IPluginFactory* f = b.get_factory();
    PFactoryInfo info{};
    EXPECT_EQ(vtbl_of<IPluginFactory3>(f)->getFactoryInfo(f, &info), kResultOk);

    using BundleProc = bool (*)(void*);
    using BundleExitProc = bool (*)();
    for (const char* name : {"bundleEntry", "BundleEntry"}) {
        const auto entry = symbol<BundleProc>(b.handle, name);
        ASSERT_NE(entry, nullptr) << name;
        // These entry points must accept a null handle. The two entries are matched by the two
        // exits below.
        EXPECT_TRUE(entry(nullptr));
    }
    for (const char* name : {"bundleExit", "BundleExit"}) {
        const auto exit_proc = symbol<BundleExitProc>(b.handle, name);
        ASSERT_NE(exit_proc, nullptr) << name;
        EXPECT_TRUE(exit_proc());
    }
}

}  // namespace
}  // namespace plarn::vst3::testing
