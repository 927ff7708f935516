// A host that defines its own AUEventListenerNotify receives the notifications a
// component in another shared object sends, as on the platform; the stand-in's own
// function (and its sink) then sees nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/audio_unit.hpp"

namespace {
int g_host_calls = 0;
AudioUnitEvent g_host_last{};
int g_sink_calls = 0;
void sink(void*, const AudioUnitEvent&) { ++g_sink_calls; }
}  // namespace

extern "C" OSStatus AUEventListenerNotify(AUEventListenerRef, void*, const AudioUnitEvent* event) {
    ++g_host_calls;
    g_host_last = *event;
    return noErr;
}

namespace {

TEST(AudioUnitInterpose, TheHostsOwnEventListenerNotifyReceivesTheComponentsEvents) {
    platform::set_event_sink(&sink, nullptr);
    // Opened as a host opens a component library, and never closed.
    void* library = dlopen(PLARN_NOTIFY_COMPONENT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(library, "PlarnTestNotifyFactory"));
    ASSERT_NE(factory, nullptr);
    AudioComponentDescription desc{};
    AudioComponentInstance unit = nullptr;
    ASSERT_EQ(platform::instance_new(factory, &desc, &unit), noErr);

    EXPECT_EQ(AudioUnitSetParameter(unit, 0xB4E548, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    EXPECT_EQ(g_host_calls, 1);
    EXPECT_EQ(g_host_last.mEventType, kAudioUnitEvent_ParameterValueChange);
    EXPECT_EQ(g_host_last.mArgument.mParameter.mAudioUnit, unit);
    EXPECT_EQ(g_host_last.mArgument.mParameter.mParameterID, 0xB4E548u);
    EXPECT_EQ(g_sink_calls, 0);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    platform::set_event_sink(nullptr, nullptr);
}

}  // namespace
