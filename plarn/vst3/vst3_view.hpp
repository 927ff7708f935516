#pragma once
// The editor view on Linux: IPlugView with its content-scale extension, the host's
// IPlugFrame, and the host run loop (Linux::IRunLoop) with the two handler interfaces a
// plug-in implements to be called back on it. Every call is [main-thread] (the host's
// UI thread), the run-loop callbacks included.
//
// Facts a view depends on:
//  - the Linux platform type is "X11EmbedWindowID"; the `parent` of `attached` is then
//    the host's X window id (an XID, 32 significant bits) carried in the pointer value;
//  - every ViewRect a host gives or takes on Linux is in physical pixels;
//  - the run loop comes from queryInterface on the frame given to setFrame, or from the
//    factory's host context; a host may refuse registrations (kNotImplemented).
//    Unregister every handler before the object implementing it goes away.
#include <cstddef>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
inline constexpr const char* kPlatformTypeNSView = "NSView";
inline constexpr const char* kPlatformTypeHIView = "HIView";
inline constexpr const char* kPlatformTypeUIView = "UIView";
inline constexpr const char* kPlatformTypeHWND = "HWND";

// width = right - left, height = bottom - top.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4 &&
              offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

struct IPlugFrame;

struct IPlugView {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*isPlatformTypeSupported)(void* self, FIDString type);              // 3
        tresult (*attached)(void* self, void* parent, FIDString type);               // 4
        tresult (*removed)(void* self);                                              // 5
        tresult (*onWheel)(void* self, float distance);                              // 6
        tresult (*onKeyDown)(void* self, char16 key, int16 key_code, int16 modifiers);  // 7
        tresult (*onKeyUp)(void* self, char16 key, int16 key_code, int16 modifiers);    // 8
        tresult (*getSize)(void* self, ViewRect* size);                              // 9
        tresult (*onSize)(void* self, ViewRect* new_size);                           // 10
        tresult (*onFocus)(void* self, TBool state);                                 // 11
        // The frame is not retained by the view.
        tresult (*setFrame)(void* self, IPlugFrame* frame);                          // 12
        tresult (*canResize)(void* self);                                            // 13
        tresult (*checkSizeConstraint)(void* self, ViewRect* rect);                  // 14
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Within resizeView the host may call the view's onSize; a getSize before that onSize
// still answers the old size.
struct IPlugFrame {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*resizeView)(void* self, IPlugView* view, ViewRect* new_size);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

struct IPlugViewContentScaleSupport {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*setContentScaleFactor)(void* self, ScaleFactor factor);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;  // milliseconds

// Called by the host when a registered descriptor is readable.
struct IEventHandler {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        void (*onFDIsSet)(void* self, FileDescriptor fd);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

// Called by the host repeatedly at the registered interval until unregistered.
struct ITimerHandler {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        void (*onTimer)(void* self);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

struct IRunLoop {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*registerEventHandler)(void* self, IEventHandler* handler,
                                        FileDescriptor fd);                             // 3
        tresult (*unregisterEventHandler)(void* self, IEventHandler* handler);          // 4
        tresult (*registerTimer)(void* self, ITimerHandler* handler,
                                 TimerInterval milliseconds);                           // 5
        tresult (*unregisterTimer)(void* self, ITimerHandler* handler);                 // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

}  // namespace Linux

static_assert(sizeof(IPlugView::Vtbl) == 15 * 8 && sizeof(IPlugFrame::Vtbl) == 4 * 8 &&
              sizeof(IPlugViewContentScaleSupport::Vtbl) == 4 * 8 &&
              sizeof(Linux::IEventHandler::Vtbl) == 4 * 8 &&
              sizeof(Linux::ITimerHandler::Vtbl) == 4 * 8 && sizeof(Linux::IRunLoop::Vtbl) == 7 * 8);

}  // namespace plarn::vst3
