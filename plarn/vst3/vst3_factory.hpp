#pragma once
// The plug-in factory (IPluginFactory, 2 and 3) and its records. The module's
// GetPluginFactory answers an IPluginFactory*; hosts query the later versions from it.
// [main-thread] for every call.
#include <cstddef>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

// Text arrays are zero-filled and NUL-terminated.
struct PFactoryInfo {
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;

    static constexpr int32 kClassesDiscardable = 1;
    static constexpr int32 kLicenseCheck = 2;
    static constexpr int32 kComponentNonDiscardable = 8;
    static constexpr int32 kUnicode = 16;
};
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

struct PClassInfo {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];

    static constexpr int32 kManyInstances = 0x7FFFFFFF;
};
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);

// Class flags of PClassInfo2 and PClassInfoW.
namespace ClassFlags {
inline constexpr uint32 kDistributable = 1;
inline constexpr uint32 kSimpleModeSupported = 2;
}  // namespace ClassFlags

struct PClassInfo2 {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cid) == 0 && offsetof(PClassInfo2, cardinality) == 16 &&
              offsetof(PClassInfo2, category) == 20 && offsetof(PClassInfo2, name) == 52 &&
              offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 &&
              offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
              offsetof(PClassInfo2, sdkVersion) == 376);

struct PClassInfoW {
    char cid[16];
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cid) == 0 && offsetof(PClassInfoW, cardinality) == 16 &&
              offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);

// Class category texts.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";
// sdkVersion text of a class ("VST " + the interface version).
inline constexpr const char* kVstVersionString = "VST 3.7.1";
// Sub-category words are joined by '|'.
inline constexpr const char* kFxDynamics = "Fx|Dynamics";

struct IPluginFactory {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);             // 3
        int32 (*countClasses)(void* self);                                     // 4
        tresult (*getClassInfo)(void* self, int32 index, PClassInfo* info);    // 5
        // cid and iid point at 16 raw bytes each.
        tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);  // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

struct IPluginFactory2 {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
        int32 (*countClasses)(void* self);
        tresult (*getClassInfo)(void* self, int32 index, PClassInfo* info);
        tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
        tresult (*getClassInfo2)(void* self, int32 index, PClassInfo2* info);  // 7
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

struct IPluginFactory3 {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
        int32 (*countClasses)(void* self);
        tresult (*getClassInfo)(void* self, int32 index, PClassInfo* info);
        tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
        tresult (*getClassInfo2)(void* self, int32 index, PClassInfo2* info);
        tresult (*getClassInfoUnicode)(void* self, int32 index, PClassInfoW* info);  // 8
        // The context is borrowed for the call: addRef what is kept.
        tresult (*setHostContext)(void* self, FUnknown* context);  // 9
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// The module's three C exports (default visibility, C linkage), as a loader finds them:
// "GetPluginFactory" answers the factory (null is an error); "ModuleEntry" gets the
// handle dlopen returned, before anything else; "ModuleExit" comes right before
// dlclose. Entry and exit are counted in pairs.
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void* shared_library_handle);
using ModuleExitProc = bool (*)();

static_assert(sizeof(IPluginFactory::Vtbl) == 7 * 8 && sizeof(IPluginFactory2::Vtbl) == 8 * 8 &&
              sizeof(IPluginFactory3::Vtbl) == 10 * 8);

}  // namespace plarn::vst3
