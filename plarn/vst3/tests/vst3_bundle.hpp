#pragma once
// Opens the built parvolent.vst3 as a Linux host does: the bundle folder, then
// Contents/<machine>-linux/parvolent.so, opened lazily, ModuleEntry with the handle,
// then GetPluginFactory. The library is never closed.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <string>

#include "plarn/vst3/vst3_abi.hpp"

namespace plarn::vst3::testing {

struct Bundle {
    void* handle = nullptr;
    GetFactoryProc get_factory = nullptr;
    ModuleEntryProc module_entry = nullptr;
    ModuleExitProc module_exit = nullptr;
    std::string path;
    std::string error;
};

inline std::string bundle_binary(const std::string& bundle_folder) {
    utsname machine{};
    uname(&machine);
    return bundle_folder + "/Contents/" + machine.machine + "-linux/parvolent.so";
}

template <class F>
F symbol(void* handle, const char* name) {
    F f = nullptr;
    void* address = dlsym(handle, name);
    static_assert(sizeof f == sizeof address);
    __builtin_memcpy(&f, &address, sizeof f);
    return f;
}

// Opened once per test program, entered once.
inline const Bundle& bundle() {
    static const Bundle opened = [] {
        Bundle b;
        b.path = bundle_binary(PARVOLENT_VST3_BUNDLE);
        b.handle = dlopen(b.path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (b.handle == nullptr) {
            const char* why = dlerror();
            b.error = why != nullptr ? why : "dlopen failed";
            return b;
        }
        b.get_factory = symbol<GetFactoryProc>(b.handle, "GetPluginFactory");
        b.module_entry = symbol<ModuleEntryProc>(b.handle, "ModuleEntry");
        b.module_exit = symbol<ModuleExitProc>(b.handle, "ModuleExit");
        if (b.module_entry != nullptr) (void)b.module_entry(b.handle);
        return b;
    }();
    return opened;
}

// The factory's tables through its interface pointer.
template <class I>
const typename I::Vtbl* vtbl_of(void* iface) {
    const typename I::Vtbl* table = nullptr;
    __builtin_memcpy(&table, iface, sizeof table);
    return table;
}

inline std::string from_utf16(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

}  // namespace plarn::vst3::testing
