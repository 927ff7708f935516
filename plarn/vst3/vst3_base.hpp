#pragma once
// The VST3 binary interface on Linux x86-64, as our own declarations: scalar types,
// result codes, interface ids and FUnknown. The other vst3_*.hpp headers build on this
// one; vst3_abi.hpp includes them all.
//
// Form of an interface. An interface pointer points at one machine word holding the
// address of a table of function pointers, and nothing else. We declare that literally:
//
//     struct IFoo { const Vtbl* vtbl; };    struct IFoo::Vtbl { slot 0, slot 1, ... };
//
// rather than as abstract C++ classes, because
//  - every slot is a named field whose index a test pins (offsetof / 8), instead of a
//    position the compiler derives from declaration order and base classes;
//  - one object carries several table pointers at fixed positions and each method finds
//    the object from its table's position; plain tables let one function (one
//    queryInterface for all eight tables of a component) sit in several tables, which
//    C++ multiple inheritance would hide behind compiler-made thunks;
//  - no virtual destructor, RTTI slot or offset-to-top can slip into a table, and the
//    warnings about polymorphic classes without virtual destructors stay meaningful.
// Every table repeats the FUnknown slots 0-2 and, for a derived interface, the base's
// slots, so each table reads as the full slot list a host sees.
//
// Conventions of every table:
//  - the first argument is the interface pointer the call came through (`self`);
//  - an argument the published interface takes by reference travels as a pointer and is
//    declared as one: hosts do pass null, and a compiler may drop a null test on a
//    reference;
//  - `TBool` is one byte and any non-zero value is true: test `!= 0`, never store a C++
//    bool into a host's byte without `? 1 : 0`;
//  - strings are UTF-16 `char16_t` (wchar_t is 4 bytes on Linux and never appears);
//  - an id argument (`const char* iid`, TUID) points at 16 raw bytes, compared with memcmp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plarn::vst3 {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using TChar = char16_t;
using char16 = char16_t;
using char8 = char;
using String128 = TChar[128];  // terminator included
using FIDString = const char*;
using CString = const char*;
using TUID = char[16];

using ParamID = uint32;
using ParamValue = double;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using SampleRate = double;
using TQuarterNotes = double;
using TSamples = int64;
using Sample32 = float;
using Sample64 = double;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using ScaleFactor = float;
using KnobMode = int32;
using AttrID = const char*;

static_assert(sizeof(TChar) == 2 && sizeof(TBool) == 1 && sizeof(String128) == 256);
static_assert(sizeof(void*) == 8, "these declarations describe the LP64 (x86-64) ABI");

// Result codes of the non-Windows build (Windows uses COM HRESULTs; never compare
// against those).
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// A 16-byte interface or class id. Published as four 32-bit words, stored on Linux with
// each word's most significant byte first, in word order. Built from the words with
// shifts, so the machine's byte order never enters (no integer is stored as such).
using Uid = std::array<char, 16>;

constexpr Uid make_uid(uint32 w0, uint32 w1, uint32 w2, uint32 w3) noexcept {
    const uint32 words[4] = {w0, w1, w2, w3};
    Uid id{};
    for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            id[w * 4 + b] = static_cast<char>(static_cast<uint8>(words[w] >> (24 - 8 * b)));
        }
    }
    return id;
}

// [any-thread] True when the 16 bytes at `bytes` are `id`; false for null.
inline bool uid_equal(const void* bytes, const Uid& id) noexcept {
    return bytes != nullptr && std::memcmp(bytes, id.data(), id.size()) == 0;
}

// FUnknown: slots 0-2 of every table. queryInterface stores the interface (with one
// reference for the caller) and answers kResultOk, or stores null and answers
// kNoInterface; addRef and release answer the new count.
struct FUnknown {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};
static_assert(sizeof(FUnknown) == 8 && sizeof(FUnknown::Vtbl) == 3 * 8);

// [any-thread] The FUnknown slots of any interface pointer (every table begins with
// them). The table pointer is read with memcpy, so no interface type is read through
// another's. `iface` must not be null.
inline const FUnknown::Vtbl* unknown_vtbl(const void* iface) noexcept {
    const FUnknown::Vtbl* table = nullptr;
    std::memcpy(&table, iface, sizeof table);
    return table;
}
inline tresult query_interface(void* iface, const Uid& id, void** obj) noexcept {
    return unknown_vtbl(iface)->queryInterface(iface, id.data(), obj);
}
inline uint32 add_ref(void* iface) noexcept { return unknown_vtbl(iface)->addRef(iface); }
inline uint32 release(void* iface) noexcept { return unknown_vtbl(iface)->release(iface); }

}  // namespace plarn::vst3
