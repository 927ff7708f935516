// The component object across threads: past 64 live objects (the registry grows),
// objects made while another thread's block raises restarts, and state and
// parameter calls on the UI thread while the audio thread processes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plarn/vst3/tests/vst3_fixture.hpp"
#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_register.hpp"

namespace plarn::vst3::testing {
namespace {

// A block that switches the lookahead to 20 ms: its latency change asks for a restart.
void latency_block(Plugin& plugin) {
    HostAudio<float> audio(256, {2, 2}, {2});
    ParamChanges changes;
    changes.add(kLookahead, {{0, 1.0}});
    EXPECT_EQ(plugin.run(audio, 256, &changes), kResultOk);
}

TEST(Vst3ComponentMt, TheSixtySixthObjectStillGetsItsRestart) {
    HostRunLoop loop;
    HostApplication app(&loop);
    std::vector<std::unique_ptr<ComponentHandler>> handlers;
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (int i = 0; i < 66; ++i) {
        plugins.push_back(make_plugin(&app));
        ASSERT_TRUE(*plugins.back());
        handlers.push_back(std::make_unique<ComponentHandler>());
        ASSERT_EQ(plugins.back()->e().setComponentHandler(plugins.back()->controller, handlers.back()->iface()),
                  kResultOk);
    }
    EXPECT_EQ(loop.registered_fds(), 66);
    Plugin& last = *plugins.back();
    ASSERT_EQ(last.setup(48000.0, 256), kResultOk);
    ASSERT_EQ(last.activate(true), kResultOk);
    std::thread audio([&] { latency_block(last); });
    audio.join();
    EXPECT_EQ(loop.poll(2000), 1);
    const auto restarts = handlers.back()->restarts();
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].flags, RestartFlags::kLatencyChanged);
    EXPECT_EQ(restarts[0].thread, std::this_thread::get_id());
    for (std::size_t i = 0; i + 1 < handlers.size(); ++i) EXPECT_TRUE(handlers[i]->calls().empty()) << i;
    ASSERT_EQ(last.activate(false), kResultOk);
    plugins.clear();
    EXPECT_EQ(loop.registered_fds(), 0);
    EXPECT_EQ(loop.refs, 1);
}

// The wrapper handle of an in-process object, to drive the editor's edit calls.
void* handle_of(Plugin& plugin) { return component_of(plugin.component, kPosComponent)->shared.instance; }

TEST(Vst3ComponentMt, ObjectsMadeWhileAnotherThreadAsksForRestarts) {
    IPluginFactory* local = get_plugin_factory<parvolent::Parvolent>();
    Plugin processing(local, kClassId);
    ASSERT_TRUE(processing);
    ComponentHandler processing_handler;
    ASSERT_EQ(processing.e().setComponentHandler(processing.controller, processing_handler.iface()), kResultOk);
    void* processing_handle = handle_of(processing);
    std::atomic<bool> stop{false};
    // The audio thread's lookups scan the registry while the main thread claims and
    // frees entries, past the first block of 64.
    std::thread audio([&] {
        while (!stop.load(std::memory_order_acquire)) plarn_vst3_request_restart(processing_handle, 8);
    });
    // Handlers outlive the objects holding them.
    std::vector<std::unique_ptr<ComponentHandler>> handlers;
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 70; ++i) {
            plugins.push_back(std::make_unique<Plugin>(local, kClassId));
            ASSERT_TRUE(*plugins.back());
        }
        plugins.erase(plugins.begin(), plugins.begin() + 40);
    }
    // Every object, the 66th and later too, sends its editor's edits.
    for (auto& plugin : plugins) {
        handlers.push_back(std::make_unique<ComponentHandler>());
        ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handlers.back()->iface()), kResultOk);
        EXPECT_EQ(plarn_vst3_perform_edit(handle_of(*plugin), kThresholdL, 0.5), kResultOk);
    }
    for (const auto& handler : handlers) EXPECT_EQ(handler->calls().size(), 1u);
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_GE(Vst3InstanceRegistry::global().slot_capacity(), 128u);
    (void)processing.get(kThresholdL);
    ASSERT_EQ(processing_handler.restarts().size(), 1u);
    EXPECT_EQ(processing_handler.restarts()[0].flags, 8);
}

TEST(Vst3ComponentMt, StatesAndEditsWhileAnotherThreadProcesses) {
    HostRunLoop loop;
    HostApplication app(&loop);
    ComponentHandler handler;
    auto plugin = make_plugin(&app);
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handler.iface()), kResultOk);
    ASSERT_EQ(plugin->set(kThresholdL, 0.2), kResultOk);
    const std::vector<std::uint8_t> state_a = plugin->save();
    ASSERT_EQ(plugin->set(kThresholdL, 0.8), kResultOk);
    ASSERT_EQ(plugin->set(kLookahead, 1.0), kResultOk);
    const std::vector<std::uint8_t> state_b = plugin->save();
    ASSERT_EQ(plugin->setup(48000.0, 256), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        HostAudio<float> audio_buffers(256, {2, 2}, {2});
        fill_tone(audio_buffers.in(0), 1000.0, 48000.0, 0, 256);
        ParamChanges changes;
        EventList events;
        events.events.push_back(note_on(0, 0, 64, 0.8f, 1));
        std::int64_t position = 0;
        while (!stop.load(std::memory_order_acquire) || blocks.load() < 50) {
            changes.clear();
            changes.add(kInputGainL, {{0, 0.4}, {128, 0.6}});
            ProcessContext context = playing_context(48000.0, position);
            EXPECT_EQ(plugin->run(audio_buffers, 256, &changes, &events, &context), kResultOk);
            if (!audio_buffers.outputs_finite()) finite = false;
            position += 256;
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(plugin->load(i % 2 == 0 ? state_a : state_b), kResultOk);
        EXPECT_EQ(plugin->save().size(), 1620u);
        EXPECT_EQ(plugin->set(kOversampling, (i % 3) / 6.0), kResultOk);
        (void)plugin->get(kThresholdL);
        (void)loop.poll(0);
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite.load());
    (void)loop.poll(0);
    // The loads switched the lookahead back and forth while processing: every restart
    // came on this thread.
    for (const auto& call : handler.restarts()) EXPECT_EQ(call.thread, std::this_thread::get_id());
    ASSERT_EQ(plugin->activate(false), kResultOk);
}

}  // namespace
}  // namespace plarn::vst3::testing
