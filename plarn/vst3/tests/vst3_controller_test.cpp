// The component object as edit controller: parameter information and texts, get and
// set, the handler, MIDI mapping, units, note expressions and the context
// requirements on the built bundle; the editor's host edit calls and the unit table
// on an in-process copy of the factory, whose wrapper handles the test can reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "plarn/vst3/tests/vst3_fixture.hpp"
#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_register.hpp"

namespace plarn::vst3::testing {
namespace {

// The buffer holds the longest text used here with room to spare: a full 128-unit field has at
// most 127 units before its terminator, and at up to 3 bytes each that is 381 bytes, so nothing is
// cut at 512.
std::string utf8_of(const char16_t* text) {
    char out[512];
    utf16_to_utf8(text, out, sizeof out);
    return out;
}

// Indices run over two blocks: 0 to 131 are the product's own parameters, then come the MIDI
// proxies, 130 for each of 16 channels. The two blocks are checked separately because they differ
// in unit and flags.
TEST(Vst3Controller, ParameterInformation) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    // The interfaces are called through tables of functions, so the interface pointer has to be
    // passed by hand as the first argument of each call.
    const auto& e = plugin->e();
    IEditController* self = plugin->controller;
    // 132 own parameters plus 16 * 130 proxies make 2212. Adding or removing a product parameter
    // moves this total and the index of every proxy, but not the proxy ids.
    ASSERT_EQ(e.getParameterCount(self), 2212);
    struct Case {
        int32 index;
        ParamID id;
        const char* title;
        const char* short_title;
        int32 flags;
        UnitID unit;
        int32 steps;
        double default_value;
    };
    // A proxy's id is 0x2000000 + channel * 130 + controller, with the channel counted from 0, and
    // its index is the same offset plus 132. The last row is channel 15, controller 129: 15 * 130
    // + 129 = 2079, at index 132 + 2079 = 2211. Titles count channels from 1. Pitch bend rests at
    // its centre, 0.5, the other proxies shown at 0.
    const Case cases[] = {
        {132, 0x2000000, "MIDI Ch 1 CC 0", "M1C0", 0x10, 1, 0, 0.0},
        {132 + 129, 0x2000000 + 129, "MIDI Ch 1 Pitch Bend", "M1PB", 0x10, 1, 0, 0.5},
        {132 + 128, 0x2000000 + 128, "MIDI Ch 1 Pressure", "M1Pr", 0x10, 1, 0, 0.0},
        {2211, 0x2000000 + 2079, "MIDI Ch 16 Pitch Bend", "M16PB", 0x10, 1, 0, 0.5},
    };
    for (const Case& k : cases) {
        ParameterInfo info;
        // Filling the struct with a nonzero pattern exposes any field the call leaves unwritten; a
        // zeroed struct would hide a missing terminator or a forgotten zero value.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(e.getParameterInfo(self, k.index, &info), kResultOk);
        EXPECT_EQ(info.id, k.id);
        EXPECT_EQ(utf8_of(info.title), k.title);
        EXPECT_EQ(utf8_of(info.shortTitle), k.short_title);
        EXPECT_EQ(utf8_of(info.units), "");
        EXPECT_EQ(info.flags, k.flags);
        EXPECT_EQ(info.unitId, k.unit);
        EXPECT_EQ(info.stepCount, k.steps);
        EXPECT_EQ(info.defaultNormalizedValue, k.default_value);
        // The last unit of the title must be zero although the titles are short, so the unused
        // tail of the array has to be written too.
        EXPECT_EQ(info.title[127], 0);
    }
    // The product's own parameters: automatable, root unit, unique ids.
    std::set<ParamID> ids;
    for (int32 i = 0; i < 132; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(e.getParameterInfo(self, i, &info), kResultOk);
        // insert reports false for an id already in the set, so a duplicate fails at the index
        // where it shows up.
        EXPECT_TRUE(ids.insert(info.id).second);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_NE(info.flags & ParameterInfo::kCanAutomate, 0);
        EXPECT_NE(info.title[0], 0);
        if (info.id == kLookahead) {
            // Six steps mean seven positions, plain values 0 to 6. The conversions in
            // ValueTextsBothWays rest on the same range.
            EXPECT_EQ(info.stepCount, 6);
            EXPECT_EQ(info.flags, 0x9);
            EXPECT_EQ(utf8_of(info.title), "Lookahead");
        }
    }
    ParameterInfo info{};
    // One below the first index, one past the last, and a valid index with nowhere to write: all
    // three are refused with the same code.
    EXPECT_EQ(e.getParameterInfo(self, -1, &info), kInvalidArgument);
    EXPECT_EQ(e.getParameterInfo(self, 2212, &info), kInvalidArgument);
    EXPECT_EQ(e.getParameterInfo(self, 0, nullptr), kInvalidArgument);
}

TEST(Vst3Controller, ValueTextsBothWays) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    const auto& e = plugin->e();
    IEditController* self = plugin->controller;
    struct Case {
        ParamID id;
        double normalized;
        const char* text;
    };
    // Texts come from the plug-in where it has one, as for the two list-like settings; otherwise
    // the normalized value is printed with two decimals. An unknown id is therefore not an error
    // here.
    const Case cases[] = {
        {kFirstProxy, 0.5, "0.50"},  // the plug-in has no text for proxies
        {kFirstProxy + 129, 1.0, "1.00"},
        {kLookahead, 1.0, "20 ms"},
        {kOversampling, 0.0, "Off"},
        {0x7FFFFF, 0.25, "0.25"},  // nobody's id: the value printed
    };
    for (const Case& k : cases) {
        TChar out[128];
        // With the buffer prefilled, a text written without its terminator would drag the filler
        // into the comparison.
        std::memset(out, 0xAB, sizeof out);
        ASSERT_EQ(e.getParamStringByValue(self, k.id, k.normalized, out), kResultOk);
        EXPECT_EQ(utf8_of(out), k.text) << k.id;
    }
    EXPECT_EQ(e.getParamStringByValue(self, kLookahead, 1.0, nullptr), kInvalidArgument);
    // This parameter set parses no text.
    double v = 7.0;
    for (const char16_t* text : {u"20 ms", u"-20", u"0.5", u""}) {
        // The copy gives a writable buffer, since the interface takes the text as a non-const
        // pointer.
        std::u16string t = text;
        EXPECT_EQ(e.getParamValueByString(self, kThresholdL, t.data(), &v), kResultFalse);
    }
    EXPECT_EQ(v, 7.0);
    std::u16string t = u"1";
    // Missing pointers are told apart from unparsable text: kInvalidArgument here, kResultFalse
    // above.
    EXPECT_EQ(e.getParamValueByString(self, kThresholdL, nullptr, &v), kInvalidArgument);
    EXPECT_EQ(e.getParamValueByString(self, kThresholdL, t.data(), nullptr), kInvalidArgument);

    // Plain and normalized through the range; ids without one pass unchanged.
    EXPECT_DOUBLE_EQ(e.normalizedParamToPlain(self, kLookahead, 1.0), 6.0);
    EXPECT_DOUBLE_EQ(e.plainParamToNormalized(self, kLookahead, 3.0), 0.5);
    EXPECT_DOUBLE_EQ(e.normalizedParamToPlain(self, kFirstProxy, 0.3), 0.3);
    EXPECT_DOUBLE_EQ(e.plainParamToNormalized(self, 0x7FFFFF, 42.0), 42.0);
}

// The capacity counts the terminator, and the returned length does not. A character that does not
// fit whole is dropped whole, so the output never ends in half a sequence.
TEST(Vst3Controller, Utf16ToUtf8) {
    struct Case {
        std::u16string in;
        std::size_t capacity;
        std::string out;
    };
    // The lone surrogates are built from raw code units because a literal may not name them. Each
    // becomes U+FFFD, and the letter after the lone high half is kept. For the cuts, "a" plus a
    // 4-byte character plus the terminator needs 6 bytes: capacity 6 keeps it, capacity 5 leaves
    // just "a".
    const Case cases[] = {
        {u"dB", 256, "dB"},
        {u"\u00E9", 256, "\xC3\xA9"},
        {u"\u20AC", 256, "\xE2\x82\xAC"},
        {u"\U0001F600", 256, "\xF0\x9F\x98\x80"},  // one 4-byte sequence, not two 3-byte ones
        {std::u16string(1, char16_t{0xD800}) + u"a", 256, "\xEF\xBF\xBD" "a"},  // lone high half
        {std::u16string(1, char16_t{0xDC00}), 256, "\xEF\xBF\xBD"},  // lone low half
        {u"ab\u20AC", 5, "ab"},  // the euro no longer fits in 4 bytes
        {u"a\U0001F600", 5, "a"},
        {u"a\U0001F600", 6, "a\xF0\x9F\x98\x80"},
    };
    for (const Case& k : cases) {
        char out[256];
        // The filler makes a missing terminator visible, because the string built from the buffer
        // would then run on into the x's.
        std::memset(out, 'x', sizeof out);
        const std::size_t n = utf16_to_utf8(k.in.c_str(), out, k.capacity);
        EXPECT_EQ(std::string(out), k.out);
        EXPECT_EQ(n, k.out.size());
    }
    // Up to 255 bytes reach the plug-in's parser.
    const std::u16string long_text(400, u'7');
    char out[256];
    // 400 digits into 256 bytes leaves 255 of them and the terminator.
    EXPECT_EQ(utf16_to_utf8(long_text.c_str(), out, sizeof out), 255u);
}

TEST(Vst3Controller, SetAndGetNormalized) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->set(kThresholdL, 0.25), kResultOk);
    EXPECT_NEAR(plugin->get(kThresholdL), 0.25, 1e-12);
    // NaN has to be refused rather than clamped, as it compares false with both bounds; the value
    // set before stays in place.
    EXPECT_EQ(plugin->set(kThresholdL, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    EXPECT_NEAR(plugin->get(kThresholdL), 0.25, 1e-12);
    // A proxy keeps its value clamped.
    ASSERT_EQ(plugin->set(kFirstProxy + 5, 1.5), kResultOk);
    // 1.5 was accepted and stored as 1.0. The two reads after it cover ids never set: a pitch bend
    // proxy starts at its centre, and an unknown id reads as 0.
    EXPECT_EQ(plugin->get(kFirstProxy + 5), 1.0);
    EXPECT_EQ(plugin->get(kFirstProxy + 129), 0.5);
    EXPECT_EQ(plugin->get(0x7FFFFF), 0.0);
    const auto& e = plugin->e();
    IEditController* self = plugin->controller;
    EXPECT_EQ(e.initialize(self, nullptr), kResultOk);
    EXPECT_EQ(e.terminate(self), kResultOk);
    MemoryStream stream;
    // The controller's state calls succeed without carrying data: an empty stream is accepted on
    // the way in, and getState leaves it empty.
    EXPECT_EQ(e.setComponentState(self, stream.iface()), kResultOk);
    EXPECT_EQ(e.setState(self, stream.iface()), kResultOk);
    EXPECT_EQ(e.getState(self, stream.iface()), kResultOk);
    EXPECT_TRUE(stream.data.empty());
    // Any name gives the editor's view.
    for (const char* name : {kEditorViewType, static_cast<const char*>(nullptr)}) {
        IPlugView* view = e.createView(self, name);
        ASSERT_NE(view, nullptr);
        // A remaining count of 0 shows that createView hands over the one reference, which the
        // caller must release.
        EXPECT_EQ(vst3::release(view), 0u);
    }

    ComponentHandler first;
    ComponentHandler second;
    EXPECT_EQ(e.setComponentHandler(self, first.iface()), kResultOk);
    // The handler starts with the test's own reference, so 2 means the controller took exactly
    // one. Setting the same handler again must leave the count at 2, and replacing it must give
    // the old one its reference back.
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(e.setComponentHandler(self, first.iface()), kResultOk);
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(e.setComponentHandler(self, second.iface()), kResultOk);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    // Null drops the held handler. The handlers are declared after the plug-in and so are
    // destroyed before it; clearing first means no reference to them is left behind.
    EXPECT_EQ(e.setComponentHandler(self, nullptr), kResultOk);
    EXPECT_EQ(second.refs, 1);
}

TEST(Vst3Controller, MidiMapping) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    auto* mapping = plugin->query<IMidiMapping>();
    ASSERT_NE(mapping, nullptr);
    struct Case {
        int32 bus;
        int16 channel;
        int16 controller;
        tresult result;
        ParamID id;
    };
    // The expected ids follow the layout of the parameter list: channel 3, controller 7 gives 3 *
    // 130 + 7 = 397 above the base. Only bus 0 is mapped, and controllers stop at 129. Channel 16
    // is refused, while negative channels and those from 256 up fall back to channel 0.
    const Case cases[] = {
        {0, 3, 7, kResultTrue, 0x2000000 + 3 * 130 + 7},
        {0, 0, 0, kResultTrue, 0x2000000},
        {0, 15, 129, kResultTrue, 0x2000000 + 15 * 130 + 129},
        {0, 2, 128, kResultTrue, 0x2000000 + 2 * 130 + 128},
        {0, -1, 7, kResultTrue, 0x2000000 + 7},  // a negative channel counts as 0
        {1, 3, 7, kResultFalse, 0},
        {0, 3, 130, kResultFalse, 0},  // program change: nothing bound
        {0, 3, 131, kResultFalse, 0},
        {0, 16, 7, kResultFalse, 0},
        {0, 300, 7, kResultTrue, 0x2000000 + 7},  // 256 and above count as 0
    };
    for (const Case& k : cases) {
        ParamID id = 0;
        EXPECT_EQ(mapping->vtbl->getMidiControllerAssignment(mapping, k.bus, k.channel, k.controller, &id), k.result)
            << k.bus << " " << k.channel << " " << k.controller;
        // The id is compared for bound controllers alone; on kResultFalse the test makes no demand
        // on what the output holds.
        if (k.result == kResultTrue) {
            EXPECT_EQ(id, k.id);
        }
    }
    // A missing output pointer answers kResultFalse here, not kInvalidArgument as the parameter
    // calls do.
    EXPECT_EQ(mapping->vtbl->getMidiControllerAssignment(mapping, 0, 0, 7, nullptr), kResultFalse);
    (void)vst3::release(mapping);
}

TEST(Vst3Controller, UnitsRequirementsAndListener) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    auto* units = plugin->query<IUnitInfo>();
    ASSERT_NE(units, nullptr);
    const auto& u = *units->vtbl;
    EXPECT_EQ(u.getUnitCount(units), 2);
    UnitInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(u.getUnitInfo(units, 0, &info), kResultOk);
    EXPECT_EQ(info.id, 0);
    // A parent of -1 marks the top of the tree; the MIDI unit below names unit 0 as its parent.
    // Its id, 1, is the unit the proxies report in ParameterInformation.
    EXPECT_EQ(info.parentUnitId, -1);
    EXPECT_EQ(utf8_of(info.name), "Root");
    EXPECT_EQ(info.programListId, kNoProgramListId);
    ASSERT_EQ(u.getUnitInfo(units, 1, &info), kResultOk);
    EXPECT_EQ(info.id, 1);
    EXPECT_EQ(info.parentUnitId, 0);
    EXPECT_EQ(utf8_of(info.name), "MIDI");
    EXPECT_EQ(u.getUnitInfo(units, 2, &info), kInvalidArgument);
    EXPECT_EQ(u.getUnitInfo(units, -1, &info), kInvalidArgument);
    EXPECT_EQ(u.getUnitInfo(units, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(u.getProgramListCount(units), 0);
    EXPECT_EQ(u.getSelectedUnit(units), 0);
    // Selecting a unit is accepted, but the test does not ask whether the selection is kept.
    EXPECT_EQ(u.selectUnit(units, 1), kResultOk);
    ProgramListInfo list{};
    TChar name[128];
    UnitID unit = 0;
    // With no program lists, every program call answers kNotImplemented, even for index 0, instead
    // of treating the index as out of range.
    EXPECT_EQ(u.getProgramListInfo(units, 0, &list), kNotImplemented);
    EXPECT_EQ(u.getProgramName(units, 0, 0, name), kNotImplemented);
    EXPECT_EQ(u.getProgramInfo(units, 0, 0, "x", name), kNotImplemented);
    EXPECT_EQ(u.hasProgramPitchNames(units, 0, 0), kNotImplemented);
    EXPECT_EQ(u.getProgramPitchName(units, 0, 0, 60, name), kNotImplemented);
    EXPECT_EQ(u.getUnitByBus(units, 0, 0, 0, 0, &unit), kNotImplemented);
    EXPECT_EQ(u.setUnitProgramData(units, 0, 0, nullptr), kNotImplemented);
    (void)vst3::release(units);

    auto* requirements = plugin->query<IProcessContextRequirements>();
    ASSERT_NE(requirements, nullptr);
    // 0x7FE has bits 1 to 10 set and bit 0 clear, so one flag is deliberately not requested.
    EXPECT_EQ(requirements->vtbl->getProcessContextRequirements(requirements), 0x7FEu);
    (void)vst3::release(requirements);
    auto* listener = plugin->query<ChannelContext::IInfoListener>();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->vtbl->setChannelContextInfos(listener, nullptr), kResultOk);
    (void)vst3::release(listener);
}

TEST(Vst3Controller, NoteExpressions) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    auto* notes = plugin->query<INoteExpressionController>();
    ASSERT_NE(notes, nullptr);
    const auto& n = *notes->vtbl;
    // The count depends on the bus and not on the channel: bus 0 has six expressions, any other
    // bus tried here has none.
    EXPECT_EQ(n.getNoteExpressionCount(notes, 0, 0), 6);
    EXPECT_EQ(n.getNoteExpressionCount(notes, 0, 9), 6);
    EXPECT_EQ(n.getNoteExpressionCount(notes, 1, 0), 0);
    EXPECT_EQ(n.getNoteExpressionCount(notes, -1, 0), 0);
    struct Row {
        const char* title;
        const char* short_title;
        double default_value;
        int32 flags;
    };
    // Row order is type id order, since the loop expects typeId to equal the index. Volume's
    // default of 0.25 is the point shown as 0 dB in the texts below.
    const Row rows[6] = {{"Volume", "Vol", 0.25, 0},     {"Pan", "Pan", 0.5, 1},       {"Tuning", "Tun", 0.5, 1},
                         {"Vibrato", "Vibr", 0.0, 0},    {"Expression", "Expr", 1.0, 0}, {"Brightness", "Bri", 0.5, 0}};
    for (int32 i = 0; i < 6; ++i) {
        NoteExpressionTypeInfo info;
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(n.getNoteExpressionInfo(notes, 0, 0, i, &info), kResultOk);
        EXPECT_EQ(info.typeId, static_cast<NoteExpressionTypeID>(i));
        EXPECT_EQ(utf8_of(info.title), rows[i].title);
        EXPECT_EQ(utf8_of(info.shortTitle), rows[i].short_title);
        EXPECT_EQ(utf8_of(info.units), "");
        EXPECT_EQ(info.unitId, -1);
        EXPECT_EQ(info.valueDesc.defaultValue, rows[i].default_value);
        EXPECT_EQ(info.valueDesc.minimum, 0.0);
        EXPECT_EQ(info.valueDesc.maximum, 1.0);
        EXPECT_EQ(info.valueDesc.stepCount, 0);
        EXPECT_EQ(info.associatedParameterId, 0u);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(info.title[127], 0);  // zero-filled
    }
    NoteExpressionTypeInfo info{};
    EXPECT_EQ(n.getNoteExpressionInfo(notes, 0, 0, 6, &info), kInvalidArgument);
    EXPECT_EQ(n.getNoteExpressionInfo(notes, 0, 0, -1, &info), kInvalidArgument);
    EXPECT_EQ(n.getNoteExpressionInfo(notes, 1, 0, 0, &info), kInvalidArgument);
    EXPECT_EQ(n.getNoteExpressionInfo(notes, -1, 0, 0, &info), kInvalidArgument);
    EXPECT_EQ(n.getNoteExpressionInfo(notes, 0, 0, 0, nullptr), kInvalidArgument);

    struct Text {
        NoteExpressionTypeID type;
        double value;
        const char* text;
    };
    // Volume is 20 * log10(4 * value): 0.25 gives 0 dB, 1.0 gives 12.04, printed as 12.0, and zero
    // or less gives -inf. Tuning is (value - 0.5) * 240 semitones, so 1.0 gives 120. The remaining
    // types shown print a percentage, and so does the unknown type 9.
    const Text texts[] = {
        {0, 0.25, "0.0 dB"}, {0, 0.0, "-inf dB"}, {0, -1.0, "-inf dB"}, {0, 1.0, "12.0 dB"},
        {2, 1.0, "120.00 st"}, {2, 0.5, "0.00 st"}, {2, 0.0, "-120.00 st"},
        {1, 0.5, "50.0 %"}, {5, 1.0, "100.0 %"}, {9, 0.125, "12.5 %"},
    };
    for (const Text& k : texts) {
        TChar out[128];
        ASSERT_EQ(n.getNoteExpressionStringByValue(notes, 0, 0, k.type, k.value, out), kResultOk);
        EXPECT_EQ(utf8_of(out), k.text) << k.type << " " << k.value;
    }
    EXPECT_EQ(n.getNoteExpressionStringByValue(notes, 0, 0, 0, 0.5, nullptr), kInvalidArgument);

    struct Parse {
        NoteExpressionTypeID type;
        std::u16string text;
        tresult result;
        double value;
    };
    // Parsing reverses those formulas; the unit may be left out and leading spaces are skipped.
    // "+60 st" gives 60 / 240 + 0.5 = 0.75. Results are clamped, so 150 percent becomes 1.0. Text
    // that yields no finite number fails. U+0131 has the low byte of '1', so cutting it to 8 bits
    // would read "15" and wrongly succeed.
    const Parse parses[] = {
        {0, u"0", kResultOk, 0.25},
        {0, u"0.0 dB", kResultOk, 0.25},
        {2, u"-120", kResultOk, 0.0},
        {2, u"  +60 st", kResultOk, 0.75},
        {4, u"150", kResultOk, 1.0},
        {4, u"-5", kResultOk, 0.0},
        {1, u"50 %", kResultOk, 0.5},
        {1, u"nan", kResultFalse, 0.0},
        {1, u"inf", kResultFalse, 0.0},
        {1, u"abc", kResultFalse, 0.0},
        {1, u"", kResultFalse, 0.0},
        {1, u"\u0130", kResultFalse, 0.0},  // not a '0' cut to 8 bits
        {1, u"\u0131" "5", kResultFalse, 0.0},
    };
    for (const Parse& k : parses) {
        // The odd starting value proves that a failed parse writes nothing, because it must come
        // back unchanged.
        double v = 0.123;
        EXPECT_EQ(n.getNoteExpressionValueByString(notes, 0, 0, k.type, k.text.c_str(), &v), k.result)
            << utf8_of(k.text.c_str());
        EXPECT_NEAR(v, k.result == kResultOk ? k.value : 0.123, 1e-12) << utf8_of(k.text.c_str());
    }
    double v = 0.0;
    EXPECT_EQ(n.getNoteExpressionValueByString(notes, 0, 0, 0, nullptr, &v), kResultFalse);
    EXPECT_EQ(n.getNoteExpressionValueByString(notes, 0, 0, 0, u"1", nullptr), kResultFalse);
    // Every text written reads back.
    for (NoteExpressionTypeID type = 0; type < 6; ++type) {
        TChar out[128];
        ASSERT_EQ(n.getNoteExpressionStringByValue(notes, 0, 0, type, 0.75, out), kResultOk);
        EXPECT_EQ(n.getNoteExpressionValueByString(notes, 0, 0, type, out, &v), kResultOk);
        // The tolerance covers the rounding in the text. Volume 0.75 is 9.54 dB, printed as 9.5,
        // which reads back as about 0.746.
        EXPECT_NEAR(v, 0.75, 0.01);
    }
    (void)vst3::release(notes);
}

// ---- In-process: the host edit calls ---------------------------------------------

IPluginFactory* local_factory() { return get_plugin_factory<parvolent::Parvolent>(); }

// Finds the component object behind its interface pointer and takes the instance handle from it,
// the same kind of handle the plarn_vst3 edit calls expect.
void* handle_of(Plugin& plugin) { return component_of(plugin.component, kPosComponent)->shared.instance; }

TEST(Vst3ControllerEdits, GesturesReachTheHandlerAndTheEchoChangesNothing) {
    Plugin plugin(local_factory(), kClassId);
    ASSERT_TRUE(plugin);
    void* instance = handle_of(plugin);
    ASSERT_NE(instance, nullptr);
    // Without a handler the calls do nothing.
    EXPECT_EQ(plarn_vst3_begin_edit(instance, kThresholdL), kResultFalse);
    EXPECT_EQ(plarn_vst3_perform_edit(instance, kThresholdL, 0.5), kResultFalse);
    EXPECT_EQ(plarn_vst3_end_edit(instance, kThresholdL), kResultFalse);
    EXPECT_EQ(plarn_vst3_begin_edit(nullptr, kThresholdL), kResultFalse);

    ComponentHandler handler;
    ASSERT_EQ(plugin.e().setComponentHandler(plugin.controller, handler.iface()), kResultOk);
    ASSERT_EQ(plugin.set(kThresholdL, 0.4), kResultOk);
    // Starting from an error code makes the later kResultOk proof that the callback ran and that
    // its set was answered.
    tresult echoed = kInternalError;
    // Plays a host that sets the parameter from inside performEdit. It sends 0.9, a value unlike
    // both 0.4 and 0.6, so whichever write got through would show.
    handler.on_perform = [&](ParamID id, double) { echoed = plugin.set(id, 0.9); };
    EXPECT_EQ(plarn_vst3_begin_edit(instance, kThresholdL), kResultOk);
    EXPECT_EQ(plarn_vst3_perform_edit(instance, kThresholdL, 0.6), kResultOk);
    EXPECT_EQ(echoed, kResultOk);
    // Still 0.4: the nested 0.9 was acknowledged but dropped, and performEdit passed 0.6 to the
    // handler without storing it in the parameter itself.
    EXPECT_NEAR(plugin.get(kThresholdL), 0.4, 1e-12);  // the echo changed nothing
    // Outside performEdit a host's set applies again.
    handler.on_perform = nullptr;
    ASSERT_EQ(plugin.set(kThresholdL, 0.6), kResultOk);
    EXPECT_NEAR(plugin.get(kThresholdL), 0.6, 1e-12);

    // Restart flags waiting are delivered after performEdit and endEdit.
    plarn_vst3_request_restart(instance, RestartFlags::kLatencyChanged);
    EXPECT_EQ(plarn_vst3_perform_edit(instance, kThresholdL, 0.7), kResultOk);
    plarn_vst3_request_restart(instance, RestartFlags::kParamValuesChanged);
    plarn_vst3_request_restart(instance, RestartFlags::kLatencyChanged);
    EXPECT_EQ(plarn_vst3_end_edit(instance, kThresholdL), kResultOk);
    const auto calls = handler.calls();
    // The expected order is begin, perform 0.6, perform 0.7, restart, end, restart. Each restart
    // follows the edit call that delivered it, so the handler never sees one ahead of the edit it
    // was waiting behind.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].op, ComponentHandler::Begin);
    EXPECT_EQ(calls[1].op, ComponentHandler::Perform);
    EXPECT_EQ(calls[1].value, 0.6);
    EXPECT_EQ(calls[2].op, ComponentHandler::Perform);
    EXPECT_EQ(calls[3].op, ComponentHandler::Restart);
    EXPECT_EQ(calls[3].flags, RestartFlags::kLatencyChanged);
    EXPECT_EQ(calls[4].op, ComponentHandler::End);
    EXPECT_EQ(calls[5].op, ComponentHandler::Restart);
    const auto restarts = handler.restarts();
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_EQ(restarts[1].flags, RestartFlags::kParamValuesChanged | RestartFlags::kLatencyChanged);

    // getParamNormalized delivers first.
    plarn_vst3_request_restart(instance, RestartFlags::kIoChanged);
    // The log is emptied after the request, so a restart found afterwards must come from the read
    // that follows.
    handler.clear();
    (void)plugin.get(kThresholdL);
    ASSERT_EQ(handler.restarts().size(), 1u);
    EXPECT_EQ(handler.restarts()[0].flags, RestartFlags::kIoChanged);
    (void)plugin.get(kThresholdL);
    // The second read adds nothing, since delivery uses up the waiting flags.
    EXPECT_EQ(handler.restarts().size(), 1u);
    // Nothing for a handle nobody holds.
    int unknown = 0;
    // The address of a local is non-null but belongs to no plug-in, and the request with flags 0
    // asks for nothing. Neither may leave anything for the next read to deliver.
    plarn_vst3_request_restart(&unknown, 8);
    plarn_vst3_request_restart(instance, 0);
    (void)plugin.get(kThresholdL);
    EXPECT_EQ(handler.restarts().size(), 1u);
}

TEST(Vst3ControllerEdits, UnitTableCapsAt63Groups) {
    std::vector<std::string> names;
    std::vector<Vst3ParamRecord> records(200);
    // All names are added before any pointer into them is taken; a later push_back could move the
    // strings and leave the records' group pointers dangling.
    for (std::size_t i = 0; i < 70; ++i) names.push_back("Group " + std::to_string(i));
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].id = static_cast<std::uint32_t>(i);
        // The first 70 records each bring a new name. After them even records have an empty name
        // and odd ones repeat an earlier one: record 71 gets names[1]. Record 199 would repeat one
        // too, but is set to null below.
        records[i].group = i < 70 ? names[i].c_str() : (i % 2 == 0 ? "" : names[i % 70].c_str());
    }
    records[199].group = nullptr;
    build_unit_table(records.data(), static_cast<std::uint32_t>(records.size()));
    const UnitTable& t = unit_table();
    // The root takes one of the 64 entries, leaving 63 for groups. Units are numbered in order of
    // first appearance, so "Group 0" is unit 1 and "Group 62" is unit 63.
    EXPECT_EQ(t.count, 64);
    EXPECT_STREQ(t.units[0].name, "Root");
    EXPECT_STREQ(t.units[63].name, "Group 62");
    EXPECT_EQ(t.units[63].id, 63);
    EXPECT_EQ(t.units[63].parent, 0);
    // The map is indexed by record, not by parameter id or group, and holds unit ids. Names past
    // the cap still have a valid entry, the root's, so no record is left without a unit.
    EXPECT_EQ(t.map[0], 1);
    EXPECT_EQ(t.map[62], 63);
    EXPECT_EQ(t.map[63], 0);  // the 64th distinct name: the root
    EXPECT_EQ(t.map[69], 0);
    EXPECT_EQ(t.map[70], 0);   // empty name
    EXPECT_EQ(t.map[71], 2);   // "Group 1" again
    EXPECT_EQ(t.map[199], 0);  // null name
    // Back to the registered records for the rest of the program.
    (void)local_factory();
    // The unit table is shared by the whole process, so this test must rebuild it or later tests
    // would see its invented groups. A count of 2 confirms that the rebuild replaces the 64
    // entries rather than adding to them.
    const Vst3Registered& reg = vst3_registered();
    build_unit_table(reg.records, reg.count);
    EXPECT_EQ(unit_table().count, 2);
}

}  // namespace
}  // namespace plarn::vst3::testing
