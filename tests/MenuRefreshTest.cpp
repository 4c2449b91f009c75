// Later "Control Panel" commands: the rows reloaded from the simulator, the panel shown.
#include <cmath>

#include "KestovaFixture.h"

namespace kestova::test {
namespace {

using ::testing::ElementsAre;

TEST_F(KestovaTest, LaterCommandReloadsTextsThenSlidersAndLeavesAShownPanelAlone) {
    openPanel();
    setDataref(kAileronMax, 0.25f);
    setDataref(kAileronTrim, 0.123f);
    setDataref(kElevatorMax, 0.0f);
    setDataref(kElevatorTrim, -0.2f);
    setDataref(kRudderMax, -0.2f);
    setDataref(kRudderTrim, -0.1f);

    auto calls = callsDuring([&] { openPanel(); });
    EXPECT_THAT(
        calls,
        ElementsAre("XPLMGetDataf(sim/aircraft/controls/acf_max_trim_ailn) -> 0.25",
                    "XPLMGetDataf(sim/flightmodel/controls/ail_trim) -> 0.123000003",
                    "XPSetWidgetDescriptor(w4, \"0.123000\")",
                    "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_elev) -> 0",
                    "XPLMGetDataf(sim/flightmodel/controls/elv_trim) -> -0.200000003",
                    "XPSetWidgetDescriptor(w8, \"-0.200000\")",
                    "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_rudd) -> -0.200000003",
                    "XPLMGetDataf(sim/flightmodel/controls/rud_trim) -> -0.100000001",
                    "XPSetWidgetDescriptor(w12, \"-0.100000\")",
                    "XPSetWidgetProperty(w6, 1500, 49)", "XPSetWidgetProperty(w10, 1500, -40)",
                    "XPSetWidgetProperty(w14, 1500, 50)", "XPIsWidgetVisible(w1) -> 1"));
    EXPECT_EQ(host().widgets().created(), 14u) << "no second panel";
}

TEST_F(KestovaTest, CommandAfterCloseShowsTheSameWindowWithTodaysTrimsAndResumesWriting) {
    openPanel();
    drag(kAileron, 40);
    runFrames(1);
    closePanel();
    setDataref(kAileronTrim, 0.125f);  // moved elsewhere while the panel was hidden
    runFrames(3);
    EXPECT_EQ(dataref(kAileronTrim), 0.125f) << "nothing is written while closed";

    auto calls = callsDuring([&] { openPanel(); });
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "XPIsWidgetVisible(w1) -> 0");
    EXPECT_EQ(calls.back(), "XPShowWidget(w1)");
    EXPECT_TRUE(host().widgets().isShown(mainWindow()));
    EXPECT_EQ(fieldText(kAileron), "0.125000");
    EXPECT_EQ(sliderPosition(kAileron), 50);

    runFrames(1);
    EXPECT_EQ(dataref(kAileronTrim), 0.125f);
}

TEST_F(KestovaTest, RefreshSnapsTowardZeroAndTheNextPassWritesTheSnappedTrim) {
    openPanel();
    setDataref(kAileronMax, 0.25f);
    setDataref(kAileronTrim, 0.123f);
    openPanel();
    EXPECT_EQ(fieldText(kAileron), "0.123000");
    EXPECT_EQ(sliderPosition(kAileron), 49);
    runFrames(1);
    EXPECT_EQ(bitsOf(dataref(kAileronTrim)), bitsOf(0.1225f));
    EXPECT_EQ(fieldText(kAileron), "0.122500");
}

TEST_F(KestovaTest, ATrimTheWriterWroteCanLoseOneStepOnRefresh) {
    openPanel();
    drag(kAileron, 53);
    runFrames(1);
    EXPECT_EQ(bitsOf(dataref(kAileronTrim)), bitsOf(0.13249999f));
    openPanel();
    EXPECT_EQ(sliderPosition(kAileron), 52);
    runFrames(1);
    EXPECT_EQ(bitsOf(dataref(kAileronTrim)), bitsOf(0.13f));
}

// Exactly 53, 59, -53 and -59 step back on a maximum of 0.25 or 0.5; nothing on 0.3.
TEST_F(KestovaTest, OnlyTheKnownPositionsStepBackOnARoundTrip) {
    openPanel();
    for (float max : {0.25f, 0.5f, 0.3f}) {
        setDataref(kElevatorMax, max);
        std::vector<int> moved;
        for (int position = -100; position <= 100; ++position) {
            drag(kElevator, position);
            runFrames(1);
            openPanel();
            if (sliderPosition(kElevator) != position) {
                moved.push_back(position);
            }
        }
        if (max == 0.3f) {
            EXPECT_TRUE(moved.empty()) << ::testing::PrintToString(moved);
        } else {
            EXPECT_THAT(moved, ElementsAre(-59, -53, 53, 59)) << "maximum " << max;
        }
    }
}

struct TrimText {
    const char* name;
    float trim;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const TrimText& c) {
    return out << c.name;
}

class TrimTextTest : public KestovaTest, public ::testing::WithParamInterface<TrimText> {};

TEST_P(TrimTextTest, RefreshShowsTheTrimAsRead) {
    const TrimText& c = GetParam();
    openPanel();
    for (const Axis& axis : kAxes) {
        setDataref(axis.trim, c.trim);
    }
    openPanel();
    for (const Axis& axis : kAxes) {
        EXPECT_EQ(fieldText(axis), c.text) << axis.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTextTest,
    ::testing::Values(
        TrimText{"Zero", 0.0f, "0.000000"}, TrimText{"NegativeZero", -0.0f, "-0.000000"},
        TrimText{"Negative", -0.25f, "-0.250000"},
        // An exact tie at the sixth digit rounds to even, as glibc does.
        TrimText{"Tie", 0.0078125f, "0.007812"}, TrimText{"Tiny", 1e-7f, "0.000000"},
        TrimText{"Large", 1e30f, "1000000015047466219876688855040.000000"},
        TrimText{"FloatMax", 3.40282347e+38f, "340282346638528859811704183484516925440.000000"},
        TrimText{"NaN", std::nanf(""), "nan"}, TrimText{"NegativeNaN", -std::nanf(""), "nan"},
        TrimText{"Infinity", INFINITY, "inf"}, TrimText{"NegativeInfinity", -INFINITY, "-inf"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kestova::test
