// The Cocoa view classes of the Audio Unit (macOS only): the factory class a host
// loads by the name the CocoaUI property gives, and the fixed-size container the
// editor builds its content in. They exist as soon as the library is loaded. The
// factory reaches the export runtime only through the unit's two private
// properties, so nothing here touches the component layer's records.
//
// The class names carry the product's name: two plug-ins of this framework in one
// host must not register one Objective-C class twice.
#import <AppKit/AppKit.h>
#import <AudioUnit/AUCocoaUIView.h>
#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>

#include "plarn/au/au_records.hpp"

namespace {

constexpr AudioUnitPropertyID kRuntimeInstance = 64000;
constexpr AudioUnitPropertyID kCallbacksTable = 64001;

template <class T>
T* pointer_property(AudioUnit unit, AudioUnitPropertyID id) {
    T* value = nullptr;
    UInt32 size = sizeof(value);
    if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &value, &size) != noErr) return nullptr;
    return value;
}

}  // namespace

// Keeps the editor's size whatever size the host asks for. It neither retains nor
// frees the runtime or the table, and it never closes the editor.
@interface PlarnAuFixedContainer_parvolent : NSView {
    void* _runtimeCtx;
    const plarn::au::AuCallbacks* _callbacks;
}
@property(nonatomic, assign) void* runtimeCtx;
@property(nonatomic, assign) const plarn::au::AuCallbacks* callbacks;
@end

@implementation PlarnAuFixedContainer_parvolent
@synthesize runtimeCtx = _runtimeCtx;
@synthesize callbacks = _callbacks;

- (void)setFrameSize:(NSSize)requested {
    if (_runtimeCtx != nullptr && _callbacks != nullptr && _callbacks->gui_get_size != nullptr) {
        std::uint32_t width = 0, height = 0;
        _callbacks->gui_get_size(_runtimeCtx, &width, &height);
        if (width != 0 && height != 0) {
            [super setFrameSize:NSMakeSize(width, height)];
            return;
        }
    }
    [super setFrameSize:requested];
}
@end

@interface PlarnAUCocoaViewProxy_parvolent : NSObject <AUCocoaUIBase>
@end

@implementation PlarnAUCocoaViewProxy_parvolent

- (unsigned)interfaceVersion {
    return 0;
}

// The preferred size is not used: the view takes the editor's size.
- (NSView*)uiViewForAudioUnit:(AudioUnit)unit withSize:(NSSize)preferredSize {
    (void)preferredSize;
    void* runtime = pointer_property<void>(unit, kRuntimeInstance);
    if (runtime == nullptr) return nil;
    const auto* table = pointer_property<const plarn::au::AuCallbacks>(unit, kCallbacksTable);
    if (table == nullptr || table->gui_has_editor == nullptr || table->gui_get_size == nullptr ||
        table->gui_open == nullptr) {
        return nil;
    }
    if (table->gui_has_editor(runtime) == 0) return nil;
    std::uint32_t width = 0, height = 0;
    table->gui_get_size(runtime, &width, &height);
    if (width == 0 || height == 0) return nil;
    PlarnAuFixedContainer_parvolent* view =
        [[PlarnAuFixedContainer_parvolent alloc] initWithFrame:NSMakeRect(0, 0, width, height)];
    view.runtimeCtx = runtime;
    view.callbacks = table;
    // The runtime closes an editor still open in an earlier container first.
    table->gui_open(runtime, reinterpret_cast<plarn::au::AuParentView>((__bridge void*)view));
    return [view autorelease];
}

@end
