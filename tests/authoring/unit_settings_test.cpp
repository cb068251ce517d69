/*
 * Tests the unit codec that turns patch objects into stored parameter values, modulation routes
 * and stored-record details, and writes them back out. Each test builds bare units with bareUnit
 * and applies a parsed patch to them. It then checks the stored integers, or writes the unit,
 * sends the result through formatPatchText and parsePatchText into a fresh unit, and compares
 * every field. The error tests compare the exact PatchError text, which begins with the path
 * passed to the apply call, such as "fx.mix" or "i.routes[0]".
 */
#include <gtest/gtest.h>

#include <memory>

#include "authoring/unit_settings.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern {
namespace {

// A plain unit that carries a type's id and parameter count, enough for the patch codec.
std::unique_ptr<Unit> bareUnit(EngineContext& context, int32_t typeId) {
    auto unit = std::make_unique<Unit>(context, nullptr, 0);
    unit->typeId = typeId;
    // The parameter list is sized from the type table entry, so indices and counts match the type.
    // The result of findUnitType is dereferenced, so typeId must be a known type.
    unit->params.resizeParams(static_cast<int>(findUnitType(typeId)->params.size()));
    unit->initialize();
    return unit;
}

// A missing throw comes back as "no error", so it shows as a mismatched string and not as an
// uncaught exception. Exceptions of other types still propagate.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PatchError& e) {
        return e.what();
    }
    return "no error";
}

// Passed to applyParameters as the keys it skips, so "type" in the patch below is not reported as
// an unknown parameter.
constexpr std::string_view STRUCTURAL[] = {"type", "routes", "stored"};

TEST(UnitSettings, ParametersInNaturalUnitsWithDefaultsForTheRest) {
    EngineContext context;
    auto eq = bareUnit(context, TYPE_EQUALIZER);
    const Json object = parsePatchText(R"({
        "type": "equalizer",          // structural keys are the caller's
        "mix": 0.25,
        "stage1_type": "low_shelf",
        "stage1_frequency": 120,
        "stage1_gain": -6.5,
        "stage2_type": 9,
        "param:3": -7
    })");
    applyParameters(object, "fx", *eq, STRUCTURAL);
    // Scaled integers are stored: mix 0.25 becomes 250 and a gain of -6.5 becomes -650, while
    // "param:3" stores -7 unscaled. There are nine checks for six keys, so some of these entries
    // are indices the patch never names.
    const std::pair<int, int32_t> expected[] = {{0, 250}, {1, 0},     {3, -7},  {4, 10}, {5, 9},
                                                {8, 120}, {12, -650}, {16, 71}, {9, 500}};
    for (auto [index, stored] : expected) {
        EXPECT_EQ(eq->params.storedValue(index), stored) << index;
    }
}

TEST(UnitSettings, ParameterErrorsSayWhatAndWhere) {
    EngineContext context;
    auto reverb = bareUnit(context, TYPE_REVERB);
    const ElsewhereParams none;
    struct Case {
        const char* patch;
        const char* message;
    };
    // Each case shows one kind of refusal: a misspelt name with the nearest match, a value outside
    // the range, text where a number is expected, and an index past the end. "param:5" fails
    // because the reverb has five parameters, numbered 0 to 4.
    const Case cases[] = {
        {R"({"romm_size": 0.5})",
         R"(fx: unknown parameter of reverb "romm_size"; did you mean "room_size"?)"},
        {R"({"mix": 1.5})", "fx.mix: 1.5 is outside the range 0 .. 1 of mix"},
        {R"({"mix": "wet"})", "fx.mix: expected a number, found text"},
        {R"({"param:5": 1})", "fx.param:5: reverb has 5 parameters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      applyParameters(parsePatchText(c.patch), "fx", *reverb, STRUCTURAL, none);
                  }),
                  c.message);
    }
    auto distortion = bareUnit(context, TYPE_DISTORTION);
    // A misspelt choice lists every value of the parameter and suggests the closest one.
    EXPECT_EQ(errorOf([&] {
                  applyParameters(parsePatchText(R"({"curve": "atan"})"), "fx", *distortion,
                                  STRUCTURAL);
              }),
              R"(fx.curve: "atan" is not one of the values of curve (wide_clip, hard_clip, )"
              R"(arctan, sine, rational, power_arctan, soft_knee, saturate, asymmetric, cubic, )"
              R"(quantizer, sample_hold, exponential, atanh); did you mean "atanh"?)");
    // Marks index 1, room_size according to the message below, as set elsewhere, so naming it in
    // the patch is refused with the given text.
    const int elsewhere[] = {1};
    EXPECT_EQ(errorOf([&] {
                  applyParameters(parsePatchText(R"({"room_size": 1})"), "fx", *reverb, STRUCTURAL,
                                  {elsewhere, "set it somewhere else"});
              }),
              "fx.room_size: set it somewhere else");
}

TEST(UnitSettings, WrittenParametersReadBackIncludingValuesOutsideTheirRange) {
    EngineContext context;
    auto synth = bareUnit(context, TYPE_SUBTRACTIVE);
    // i * 37 - 500 gives each index its own value, from -500 at index 0 upward, and many of them
    // lie outside their parameter's range.
    for (int i = 0; i < synth->params.count(); ++i) {
        synth->params.loadValue(i, i * 37 - 500);
    }
    synth->params.loadValue(10, 2);        // waveform half_saw
    synth->params.loadValue(11, 9);        // no such waveform
    synth->params.loadValue(2, 123456);    // an unused parameter
    synth->params.loadValue(67, 1000000);  // polyphony far out of range
    Json object;
    writeParameters(*synth, true, object);
    // An in-range choice is written by name. An unknown choice value and an out-of-range value
    // fall back to "param:N" with the raw number, and an unused slot is written as "unused_N".
    EXPECT_EQ(object["osc1_waveform"], "half_saw");
    EXPECT_EQ(object["param:11"], 9);
    EXPECT_EQ(object["unused_2"], 123456);
    EXPECT_EQ(object["param:67"], 1000000);

    auto back = bareUnit(context, TYPE_SUBTRACTIVE);
    // Sending the object through text as well means formatting and parsing are covered by the
    // round trip. The empty list means no keys are skipped.
    applyParameters(parsePatchText(formatPatchText(object)), "", *back, {});
    for (int i = 0; i < synth->params.count(); ++i) {
        EXPECT_EQ(back->params.storedValue(i), synth->params.storedValue(i)) << i;
    }
}

TEST(UnitSettings, RoutesOfEveryKindReadBackExactly) {
    EngineContext context;
    auto synth = bareUnit(context, TYPE_WAVETABLE);
    const Json object = parsePatchText(R"({"routes": [
        {"source": "mod_wheel", "target": "filter1_cutoff", "range": [0.2, 0.9]},
        {"source": "lfo_1", "amount": "controller:74", "target": "filter1_cutoff",
         "keep": 1, "gain": 0.5},
        {"source": "velocity", "target": "osc1_level", "product": 1, "gain": 0, "bias": 0.1},
        {"source": "stepped_random", "target": "osc2_fine", "shape": 0.25},
        {"source": "gliding_random", "target": "osc2_coarse", "shape": -0.5},
        {"source": "quantise", "target": "osc2_coarse", "keep": 1, "shape": 0.11},
        {"source": "power", "target": "master_level", "shape": 0.2},
        {"source": "oscillator", "target": "stereo_detune", "shape": 0.05},
        {"source": "smoother", "target": "stereo_detune", "shape": 0.9},
        {"source": "publish", "to": "global:40"},
        {"source": "global:32", "target": "filter_routing", "range": ["parallel", "serial"]},
        {"source": "one", "target": -1, "range": [5, -5]},
        {"raw": [3, 1, 10, 1, 2, 3, 4, 5, -1000, 1000]}
    ]})");
    applyRoutes(object, "instrument", *synth);
    const auto& routes = synth->controls.routes;
    // Each list entry gives one route, kept in the order of the list.
    ASSERT_EQ(routes.size(), 13u);
    EXPECT_EQ(routes[0].source, 3);
    EXPECT_EQ(routes[0].amount, 1);
    EXPECT_EQ(routes[0].target, 54);
    EXPECT_EQ(routes[0].signalGain, 10000);
    // A range of 0.2 .. 0.9 is stored as 200 .. 900. This first entry names no gain, and its
    // signalGain is 10000.
    EXPECT_EQ(routes[0].rangeMin, 200);
    EXPECT_EQ(routes[0].rangeMax, 900);
    EXPECT_EQ(routes[1].source, 174);
    // A controller amount is stored as its number plus 35, so controller:74 becomes 109.
    EXPECT_EQ(routes[1].amount, 35 + 74);
    EXPECT_EQ(routes[1].rangeMax, 2000);  // the target's range by default
    EXPECT_EQ(routes[9].source, ROUTE_PUBLISH);
    EXPECT_EQ(routes[9].amount, GLOBAL_CONTROL_BASE + 40);
    // A publish route sends the value to the global slot named in "to", stored from
    // GLOBAL_CONTROL_BASE, and it has no target, which is stored as -1.
    EXPECT_EQ(routes[9].target, -1);
    EXPECT_EQ(routes[10].rangeMin, 1);
    // Range ends given as choice names of the target are stored as their values, parallel as 1 and
    // serial as 2.
    EXPECT_EQ(routes[10].rangeMax, 2);
    // A raw entry is stored exactly as listed, in the order that the raw error message gives. Its
    // seventh number, 4, is the product gain.
    EXPECT_EQ(routes[12].productGain, 4);

    Json written;
    writeRoutes(*synth, written);
    auto back = bareUnit(context, TYPE_WAVETABLE);
    applyRoutes(parsePatchText(formatPatchText(written)), "", *back);
    ASSERT_EQ(back->controls.routes.size(), routes.size());
    for (size_t i = 0; i < routes.size(); ++i) {
        const ModRoute& a = routes[i];
        const ModRoute& b = back->controls.routes[i];
        // Comparing all ten fields as one tuple reports the index of any route whose fields
        // differ.
        EXPECT_EQ(std::tie(a.source, a.amount, a.target, a.bias, a.keepGain, a.signalGain,
                           a.productGain, a.shape, a.rangeMin, a.rangeMax),
                  std::tie(b.source, b.amount, b.target, b.bias, b.keepGain, b.signalGain,
                           b.productGain, b.shape, b.rangeMin, b.rangeMax))
            << i;
    }
}

TEST(UnitSettings, RouteErrors) {
    EngineContext context;
    auto synth = bareUnit(context, TYPE_SUBTRACTIVE);
    struct Case {
        const char* routes;
        const char* message;
    };
    const Case cases[] = {
        {R"([{"source": "mod_weel", "target": "glide_time"}])",
         R"(i.routes[0].source: unknown route source "mod_weel"; did you mean "mod_wheel"?)"},
        {R"([{"source": "lfo_1", "target": "glide_time"}])",
         R"(i.routes[0].source: "lfo_1" is a value of wavetable, not of subtractive)"},
        {R"([{"source": "mod_wheel"}])", R"(i.routes[0]: the route has no "target")"},
        {R"([{"source": "mod_wheel", "target": "glide_tim"}])",
         R"(i.routes[0].target: unknown parameter "glide_tim" of subtractive; did you mean "glide_time"?)"},
        {R"([{"source": "stepped_random", "amount": "oscillator", "target": 3}])",
         R"(i.routes[0].amount: "oscillator" cannot be used here on a unit of type subtractive)"},
        {R"([{"source": "control:999", "target": 3}])",
         R"(i.routes[0].source: "control:999" cannot be used here on a unit of type subtractive)"},
        {R"([{"source": "publish", "target": 3}])",
         R"(i.routes[0]: the publish route has no "to")"},
        {R"([{"raw": [1, 2]}])",
         "i.routes[0].raw: a raw route is a list of 10 whole numbers: source, amount, target, "
         "bias, keep, gain, product, shape, range low, range high"},
        {R"([{"source": "one", "target": 69}])",
         "i.routes[0].target: parameter 69 does not exist; subtractive has 69"},
        {R"([{"source": "one", "target": 1, "gian": 1}])",
         R"(i.routes[0]: unknown route key "gian"; did you mean "gain"?)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      // Each case is wrapped as the value of "routes" in a patch object.
                      applyRoutes(parsePatchText(std::string(R"({"routes": )") + c.routes + "}"),
                                  "i", *synth);
                  }),
                  c.message);
    }
}

TEST(UnitSettings, StoredRecordDetailsReadBack) {
    EngineContext context;
    auto reverb = bareUnit(context, TYPE_REVERB);
    reverb->stored.paramCount = 7;
    reverb->stored.surplusParams = {11, -12};
    reverb->stored.trailer = 0xDEADBEEF;
    Json object;
    writeStoredRecord(*reverb, object);
    auto back = bareUnit(context, TYPE_REVERB);
    // The recorded parameter count, the surplus values and the trailer all survive the round trip.
    applyStoredRecord(object, "", *back, {});
    EXPECT_EQ(back->stored.paramCount, 7);
    EXPECT_EQ(back->stored.surplusParams, reverb->stored.surplusParams);
    EXPECT_EQ(back->stored.trailer, 0xDEADBEEFu);

    Json none;
    writeStoredRecord(*bareUnit(context, TYPE_REVERB), none);
    // A unit with no stored-record details writes nothing, so the object stays null.
    EXPECT_TRUE(none.is_null());
}

TEST(PatchText, SyntaxErrorsNameLineAndColumnAndCommentsAreAllowed) {
    EXPECT_EQ(parsePatchText("// a comment\n{\"a\": 1 /* inline */}")["a"], 1);
    const std::string message = errorOf([] { parsePatchText("{\n  \"a\": 1,\n  \"b\": ?\n}"); });
    // Lines and columns count from 1: the '?' stands eighth on the third line, after two spaces
    // and the text "b": followed by a space.
    EXPECT_EQ(message.rfind("line 3, column 8: ", 0), 0u) << message;
}

TEST(PatchText, ShortListsStayOnOneLine) {
    const Json patch = parsePatchText(
        R"({"points": [{"time": 0, "value": 0}, {"time": 10, "value": 1}], "name": "x"})");
    // The formatted text ends with a newline, and this short object stays on one line.
    EXPECT_EQ(formatPatchText(patch),
              "{\"points\": [{\"time\": 0, \"value\": 0}, {\"time\": 10, \"value\": 1}], "
              "\"name\": \"x\"}\n");
    Json wide;
    for (int i = 0; i < 12; ++i)
        wide["parameter_" + std::to_string(i)] = i;
    const std::string text = formatPatchText(wide);
    // An object with twelve keys is broken onto separate lines with a two-space indent, and it
    // parses back to the same value.
    EXPECT_EQ(text.substr(0, 22), "{\n  \"parameter_0\": 0,\n");
    EXPECT_EQ(parsePatchText(text), wide);
}

}  // namespace
}  // namespace lantern
