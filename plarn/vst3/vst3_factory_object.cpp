/*
 * Answers the host's factory calls from the one product record that registration stores in a
 * process-wide slot. Registration has to come first: without a descriptor the info and create
 * calls refuse with kInvalidArgument. A host then reads the class record in one of three formats
 * and passes the class id back to create a component. The factory is a hand-built COM object, a
 * static struct whose table of function pointers serves all three interface versions. The host's
 * run loop and the count of module entries are kept beside it for the process.
 */
#include "plarn/vst3/vst3_factory_object.hpp"

#include <atomic>
#include <cstring>

#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_text.hpp"

namespace plarn::vst3 {

namespace {

Vst3Registered g_registered;
std::atomic<std::int32_t> g_module_entries{0};
// Holds one reference on the host's object, given back when the next context replaces it.
Linux::IRunLoop* g_run_loop = nullptr;

struct Vst3Factory {
    // Must stay the first member: a caller holding an IPluginFactory* reads the table pointer at
    // offset 0.
    const IPluginFactory3::Vtbl* vtbl;
    std::atomic<std::int32_t> count;
};

const Vst3Descriptor* descriptor() noexcept { return g_registered.descriptor; }

tresult query_interface(void* self, const char* iid, void** obj);
uint32 add_ref(void* self);
uint32 release(void* self);

tresult get_factory_info(void*, PFactoryInfo* info) {
    const Vst3Descriptor* d = descriptor();
    if (info == nullptr || d == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    copy_text(info->vendor, sizeof info->vendor, d->vendor);
    copy_text(info->url, sizeof info->url, d->url);
    copy_text(info->email, sizeof info->email, d->email);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
}

// With one class, 0 is the only index the three class info calls accept.
int32 count_classes(void*) { return 1; }

// What the three class records say alike; each starts zero-filled.
template <class Info>
void class_info_common(Info& info, const Vst3Descriptor& d) {
    // Callers must fill their own fields after this call, as it wipes the whole record. The name
    // is left to them because PClassInfoW holds it as char16 and the others as char8.
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, d.class_id, sizeof info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copy_text(info.category, sizeof info.category, d.category);
}

tresult get_class_info(void*, int32 index, PClassInfo* info) {
    const Vst3Descriptor* d = descriptor();
    if (index != 0 || info == nullptr || d == nullptr) return kInvalidArgument;
    class_info_common(*info, *d);
    copy_text(info->name, sizeof info->name, d->name);
    return kResultOk;
}

tresult get_class_info2(void*, int32 index, PClassInfo2* info) {
    const Vst3Descriptor* d = descriptor();
    if (index != 0 || info == nullptr || d == nullptr) return kInvalidArgument;
    class_info_common(*info, *d);
    copy_text(info->name, sizeof info->name, d->name);
    info->classFlags = 0;
    copy_text(info->subCategories, sizeof info->subCategories, d->subcategories);
    copy_text(info->vendor, sizeof info->vendor, d->vendor);
    copy_text(info->version, sizeof info->version, d->version);
    copy_text(info->sdkVersion, sizeof info->sdkVersion, kVstVersionString);
    return kResultOk;
}

tresult get_class_info_unicode(void*, int32 index, PClassInfoW* info) {
    const Vst3Descriptor* d = descriptor();
    if (index != 0 || info == nullptr || d == nullptr) return kInvalidArgument;
    class_info_common(*info, *d);
    // The limit counts char16 units, not bytes: sizeof would give 128 here.
    utf8_to_utf16(d->name, info->name, 64);
    info->classFlags = 0;
    copy_text(info->subCategories, sizeof info->subCategories, d->subcategories);
    utf8_to_utf16(d->vendor, info->vendor, 64);
    utf8_to_utf16(d->version, info->version, 64);
    utf8_to_utf16(kVstVersionString, info->sdkVersion, 64);
    return kResultOk;
}

// The run loop is kept for restart delivery: the component registers its event
// descriptor there, since Linux has no main queue of its own.
tresult set_host_context(void*, FUnknown* context) {
    Linux::IRunLoop* found = nullptr;
    if (context != nullptr) {
        void* obj = nullptr;
        // Qualified, since the plain name would find this file's own factory method.
        if (vst3::query_interface(context, Linux::IRunLoop::iid, &obj) == kResultOk && obj != nullptr) {
            found = static_cast<Linux::IRunLoop*>(obj);
        }
    }
    Linux::IRunLoop* previous = g_run_loop;
    g_run_loop = found;
    // Released only after the new pointer is stored. Setting the same context twice stays
    // balanced: the query gains a reference and this drops the old one. A null context, or one
    // without a run loop, just clears the pointer.
    if (previous != nullptr) (void)vst3::release(previous);
    return kResultOk;
}

tresult create_instance(void*, FIDString cid, FIDString iid, void** obj) {
    const Vst3Descriptor* d = descriptor();
    // Cleared before the checks, so a refused call leaves no stale pointer with the host.
    if (obj != nullptr) *obj = nullptr;
    if (cid == nullptr || iid == nullptr || obj == nullptr || d == nullptr) return kInvalidArgument;
    // The id is 16 raw bytes that may contain zeros, so no string compare.
    if (std::memcmp(cid, d->class_id, sizeof d->class_id) != 0) return kResultFalse;
    return create_component(iid, obj);
}

// The order is the binary interface: each entry must sit at its slot in IPluginFactory3::Vtbl.
const IPluginFactory3::Vtbl kFactoryVtbl = {
    &query_interface, &add_ref,         &release,         &get_factory_info,       &count_classes,
    &get_class_info,  &create_instance, &get_class_info2, &get_class_info_unicode, &set_host_context,
};

Vst3Factory g_factory{&kFactoryVtbl, {1}};

tresult query_interface(void* self, const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    // One pointer can answer all four ids because each older table is a prefix of the version 3
    // table.
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IPluginFactory::iid) || uid_equal(iid, IPluginFactory2::iid) ||
        uid_equal(iid, IPluginFactory3::iid)) {
        g_factory.count.fetch_add(1, std::memory_order_acq_rel);
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// fetch_add gives the old value, so 1 is added: a count of 1 becomes 2 and 2 is returned.
uint32 add_ref(void*) { return static_cast<uint32>(g_factory.count.fetch_add(1, std::memory_order_acq_rel) + 1); }

// Never frees: the factory is static.
uint32 release(void*) { return static_cast<uint32>(g_factory.count.fetch_sub(1, std::memory_order_acq_rel) - 1); }

}  // namespace

void plarn_vst3_register(const Vst3Descriptor* d, const Vst3Callbacks* callbacks, const Vst3ParamRecord* records,
                         std::uint32_t count) noexcept {
    // Only pointers are kept, so the caller's records must outlive every later factory call.
    g_registered = Vst3Registered{d, callbacks, records, count};
    build_unit_table(records, count);
}

const Vst3Registered& vst3_registered() noexcept { return g_registered; }

IPluginFactory* vst3_factory() noexcept {
    g_factory.count.exchange(1, std::memory_order_acq_rel);
    return reinterpret_cast<IPluginFactory*>(&g_factory);
}

std::int32_t vst3_factory_count() noexcept { return g_factory.count.load(std::memory_order_acquire); }

Linux::IRunLoop* vst3_host_run_loop() noexcept { return g_run_loop; }

bool vst3_module_entry(void*) noexcept {
    g_module_entries.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool vst3_module_exit() noexcept {
    std::int32_t entries = g_module_entries.load(std::memory_order_acquire);
    // A failed exchange reloads entries and tests it again, so the count never drops below zero.
    // With one entry, the first exit answers true and a second false.
    while (entries > 0) {
        if (g_module_entries.compare_exchange_weak(entries, entries - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

}  // namespace plarn::vst3
