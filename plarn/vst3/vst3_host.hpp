#pragma once
// Interfaces the host implements and the plug-in calls: the host application, the
// component handler (edits and restart requests), and the byte stream that carries
// state. Also the ids of interfaces a host may ask for that this product refuses.
#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

struct IHostApplication {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*getName)(void* self, TChar* out /* String128 */);                 // 3
        tresult (*createInstance)(void* self, char* cid, char* iid, void** obj);  // 4
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

struct IPlugInterfaceSupport {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*isPlugInterfaceSupported)(void* self, const char* iid);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x4FB58B9E, 0x9EAA4E0F, 0xAB361C1C, 0xCCB56FEA);
};

// Flags of IComponentHandler::restartComponent.
namespace RestartFlags {
inline constexpr int32 kReloadComponent = 0x1;
inline constexpr int32 kIoChanged = 0x2;
inline constexpr int32 kParamValuesChanged = 0x4;
inline constexpr int32 kLatencyChanged = 0x8;
inline constexpr int32 kParamTitlesChanged = 0x10;
inline constexpr int32 kMidiCCAssignmentChanged = 0x20;
inline constexpr int32 kNoteExpressionChanged = 0x40;
inline constexpr int32 kIoTitlesChanged = 0x80;
inline constexpr int32 kPrefetchableSupportChanged = 0x100;
inline constexpr int32 kRoutingInfoChanged = 0x200;
// Later interface versions only; older hosts do not know them.
inline constexpr int32 kKeyswitchChanged = 0x400;
inline constexpr int32 kParamIDMappingChanged = 0x800;
}  // namespace RestartFlags

// Every method must be called on the host's UI thread ([main-thread]), never from
// process.
struct IComponentHandler {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*beginEdit)(void* self, ParamID id);                                // 3
        tresult (*performEdit)(void* self, ParamID id, ParamValue normalized);      // 4
        tresult (*endEdit)(void* self, ParamID id);                                  // 5
        tresult (*restartComponent)(void* self, int32 flags);                        // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

struct IComponentHandler2 {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*setDirty)(void* self, TBool state);              // 3
        tresult (*requestOpenEditor)(void* self, FIDString name);  // 4
        tresult (*startGroupEdit)(void* self);                     // 5
        tresult (*finishGroupEdit)(void* self);                    // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

// A host's byte stream. The count pointers may be null. At the end of the data a read
// may answer kResultOk with 0 bytes read, or kResultFalse: treat both as the end.
struct IBStream {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*read)(void* self, void* buffer, int32 bytes, int32* bytes_read);        // 3
        tresult (*write)(void* self, void* buffer, int32 bytes, int32* bytes_written);    // 4
        tresult (*seek)(void* self, int64 pos, int32 mode, int64* result);                // 5
        tresult (*tell)(void* self, int64* pos);                                          // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

    // seek modes
    static constexpr int32 kIBSeekSet = 0;
    static constexpr int32 kIBSeekCur = 1;
    static constexpr int32 kIBSeekEnd = 2;
};

// Ids of interfaces that are only recognised, never implemented or called here: hosts
// ask a component for some of them, and the answer is kNoInterface.
namespace KnownIids {
inline constexpr Uid kISizeableStream =
    make_uid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
inline constexpr Uid kIEditControllerHostEditing =
    make_uid(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
inline constexpr Uid kIKeyswitchController =
    make_uid(0x1F2F76D3, 0xBFFB4B96, 0xB99527A5, 0x5EBCCEF4);
inline constexpr Uid kIAudioPresentationLatency =
    make_uid(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
inline constexpr Uid kIProgramListData =
    make_uid(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);
inline constexpr Uid kIUnitData = make_uid(0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD);
inline constexpr Uid kIParameterFinder =
    make_uid(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);
inline constexpr Uid kIComponentHandlerBusActivation =
    make_uid(0x067D02C1, 0x5B4E274D, 0xA92D90FD, 0x6EAF7240);
}  // namespace KnownIids

static_assert(sizeof(IHostApplication::Vtbl) == 5 * 8 &&
              sizeof(IPlugInterfaceSupport::Vtbl) == 4 * 8 &&
              sizeof(IComponentHandler::Vtbl) == 7 * 8 &&
              sizeof(IComponentHandler2::Vtbl) == 7 * 8 && sizeof(IBStream::Vtbl) == 7 * 8);

}  // namespace plarn::vst3
