// The flight-loop writer: sliders into trims, every pass, while the panel is open.
#include <cfloat>
#include <cmath>

#include "KestovaFixture.h"

namespace kestova::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(KestovaTest, APassReadsMaximumAndSliderThenWritesAndShowsEachAxisInTurn) {
    setDataref(kAileronMax, 0.2f);
    setDataref(kElevatorMax, 0.0f);
    setDataref(kRudderMax, 0.3f);
    openPanel();
    drag(kAileron, 40);
    drag(kElevator, -100);
    drag(kRudder, 100);

    auto calls = callsDuring([&] { runFrames(1); });
    EXPECT_THAT(calls,
                ElementsAre("XPLMGetDataf(sim/aircraft/controls/acf_max_trim_ailn) -> 0.200000003",
                            "XPGetWidgetProperty(w6, 1500, null) -> 40",
                            "XPLMSetDataf(sim/flightmodel/controls/ail_trim, 0.0799999982)",
                            "XPSetWidgetDescriptor(w4, \"0.080000\")",
                            "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_elev) -> 0",
                            "XPGetWidgetProperty(w10, 1500, null) -> -100",
                            "XPLMSetDataf(sim/flightmodel/controls/elv_trim, -0.5)",
                            "XPSetWidgetDescriptor(w8, \"-0.500000\")",
                            "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_rudd) -> 0.300000012",
                            "XPGetWidgetProperty(w14, 1500, null) -> 100",
                            "XPLMSetDataf(sim/flightmodel/controls/rud_trim, 0.300000012)",
                            "XPSetWidgetDescriptor(w12, \"0.300000\")"));
}

struct Pass {
    const char* name;
    const Axis* axis;
    float max;
    int position;
    float written;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const Pass& c) {
    return out << c.name;
}

class WriterPassTest : public KestovaTest, public ::testing::WithParamInterface<Pass> {};

TEST_P(WriterPassTest, WritesPositionOverHundredOverMaximum) {
    const Pass& c = GetParam();
    setDataref(c.axis->max, c.max);
    openPanel();
    drag(*c.axis, c.position);
    runFrames(1);
    float written = dataref(c.axis->trim);
    if (std::isnan(c.written)) {
        EXPECT_TRUE(std::isnan(written)) << written;
    } else {
        EXPECT_EQ(bitsOf(written), bitsOf(c.written)) << written;
    }
    EXPECT_EQ(fieldText(*c.axis), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterPassTest,
    ::testing::Values(Pass{"OneSliderMovement", &kAileron, 0.2f, 40, 0.08f, "0.080000"},
                      // The divisor 333.33331 gives back exactly the maximum as read.
                      Pass{"FullScale", &kRudder, 0.3f, 100, 0.3f, "0.300000"},
                      Pass{"DefaultMaximum", &kRudder, 0.0f, -37, -0.0925f, "-0.092500"},
                      Pass{"ElevatorDefault", &kElevator, 0.0f, 100, 0.5f, "0.500000"},
                      Pass{"NegativeZeroMaximum", &kAileron, -0.0f, 100, 0.25f, "0.250000"},
                      Pass{"NegativeMaximum", &kElevator, -0.2f, 50, -0.1f, "-0.100000"},
                      Pass{"CentreWithPositiveMaximum", &kAileron, 0.25f, 0, 0.0f, "0.000000"},
                      Pass{"CentreWithNegativeMaximum", &kAileron, -0.25f, 0, -0.0f, "-0.000000"},
                      Pass{"RoundTripStep", &kAileron, 0.0f, 53, 0.13249999f, "0.132500"},
                      Pass{"NaNMaximum", &kRudder, std::nanf(""), 40, std::nanf(""), "nan"},
                      Pass{"InfiniteMaximum", &kElevator, INFINITY, 40, INFINITY, "inf"},
                      Pass{"InfiniteMaximumNegative", &kElevator, INFINITY, -40, -INFINITY, "-inf"},
                      Pass{"InfiniteMaximumCentre", &kElevator, INFINITY, 0, std::nanf(""), "nan"},
                      Pass{"DenormalMaximum", &kAileron, 1e-40f, 100, 0.0f, "0.000000"},
                      Pass{"FloatMaxMaximum", &kRudder, FLT_MAX, 100, FLT_MAX,
                           "340282346638528859811704183484516925440.000000"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(KestovaTest, EveryWriterPassAsksForTheNextInAHundredthOfASecond) {
    // At 200 frames a second a loop that asked for every frame would show.
    host().flightLoops().setFrameRate(200.0);
    openPanel();
    drag(kAileron, 40);
    ASSERT_EQ(host().flightLoops().loops().size(), 1u);
    const host::FlightLoop& loop = host().flightLoops().loops()[0];
    std::int64_t before = loop.calls;
    std::vector<std::string> returned;
    for (int frame = 0; frame < 20; ++frame) {
        host().recorder().mark();
        runFrames(1);
        for (const host::Callback& callback : host().recorder().callbacksSinceMark()) {
            if (callback.kind == host::Callback::Kind::FlightLoop) {
                returned.push_back(callback.result);
            }
        }
    }
    EXPECT_EQ(loop.calls - before, 10);
    EXPECT_EQ(returned, std::vector<std::string>(10, "0.00999999978"));
    EXPECT_EQ(bitsOf(loop.interval), bitsOf(0.01f));
    EXPECT_EQ(dataref(kAileronTrim), 0.1f) << "the writer was on";
}

TEST_F(KestovaTest, TheMaximumIsReadAfreshOnEveryPass) {
    setDataref(kElevatorMax, 0.2f);
    openPanel();
    drag(kElevator, 50);
    runFrames(1);
    EXPECT_EQ(dataref(kElevatorTrim), 0.1f);
    setDataref(kElevatorMax, 0.4f);
    runFrames(1);
    EXPECT_EQ(dataref(kElevatorTrim), 0.2f);
    EXPECT_EQ(sliderPosition(kElevator), 50);
    EXPECT_EQ(fieldText(kElevator), "0.200000");
}

TEST_F(KestovaTest, EveryPassWritesAgainSoTheSlidersHoldTheTrims) {
    openPanel();
    drag(kRudder, 20);
    runFrames(1);
    setDataref(kRudderTrim, 0.2f);  // moved by something else in the simulator
    auto calls = callsDuring([&] { runFrames(3); });
    EXPECT_EQ(calls.size(), 36u) << "three full passes";
    EXPECT_EQ(dataref(kRudderTrim), 0.05f);
}

// The plug-in hands a position beyond the bar's range over unclamped; whether the bar keeps
// it or clamps it the SDK does not say, so both are flown.
class BeyondTheRangeTest : public KestovaTest,
                           public ::testing::WithParamInterface<host::SliderPositions> {};

TEST_P(BeyondTheRangeTest, TheWriterWritesWhatTheBarHolds) {
    host().widgets().setSliderPositions(GetParam());
    bool kept = GetParam() == host::SliderPositions::Kept;
    setDataref(kAileronMax, 0.25f);
    setDataref(kAileronTrim, 0.3f);
    auto calls = callsDuring([&] { openPanel(); });
    EXPECT_THAT(calls, ::testing::Contains("XPSetWidgetProperty(w6, 1500, 120)"));
    EXPECT_EQ(sliderPosition(kAileron), kept ? 120 : 100);
    runFrames(1);
    EXPECT_EQ(dataref(kAileronTrim), kept ? 0.3f : 0.25f);
    // A refresh hands it over unclamped again.
    setDataref(kAileronTrim, -0.5f);
    openPanel();
    EXPECT_EQ(sliderPosition(kAileron), kept ? -200 : -100);
}

INSTANTIATE_TEST_SUITE_P(KeptOrClamped, BeyondTheRangeTest,
                         ::testing::Values(host::SliderPositions::Kept,
                                           host::SliderPositions::Clamped),
                         [](const auto& testCase) {
                             return testCase.param == host::SliderPositions::Kept ? "Kept"
                                                                                  : "Clamped";
                         });

TEST_F(KestovaTest, AfterTheCloseBoxTheTrimsAreFreeAndTheHiddenFieldsKeepTheirText) {
    openPanel();
    drag(kAileron, 40);
    drag(kElevator, -20);
    runFrames(1);
    closePanel();
    setDataref(kAileronTrim, 0.01f);
    setDataref(kElevatorTrim, 0.02f);
    auto calls = callsDuring([&] { runFrames(5); });
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(dataref(kAileronTrim), 0.01f);
    EXPECT_EQ(dataref(kElevatorTrim), 0.02f);
    EXPECT_EQ(fieldText(kAileron), "0.100000");
    EXPECT_EQ(fieldText(kElevator), "-0.100000");
}

TEST_F(KestovaTest, TypingIntoAFieldIsOverwrittenOnTheNextPass) {
    openPanel();
    drag(kElevator, 10);
    runFrames(1);
    typeInto(kElevator, "9");
    EXPECT_EQ(fieldText(kElevator), "0.0500009") << "the field takes what is typed";
    EXPECT_EQ(dataref(kElevatorTrim), 0.05f);
    runFrames(1);
    EXPECT_EQ(fieldText(kElevator), "0.050000");
    EXPECT_EQ(dataref(kElevatorTrim), 0.05f);
}

}  // namespace
}  // namespace kestova::test
