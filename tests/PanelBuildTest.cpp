// The first "Control Panel" command: the panel's widgets, layout and initial sliders.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <tuple>

#include "KestovaFixture.h"

namespace kestova::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(KestovaTest, FirstCommandBuildsTheWholePanelCallForCall) {
    setDataref(kAileronMax, 0.25f);
    setDataref(kAileronTrim, 0.01f);
    setDataref(kElevatorMax, 0.0f);
    setDataref(kElevatorTrim, 0.1f);
    setDataref(kRudderMax, 0.2f);
    setDataref(kRudderTrim, -0.06f);

    auto calls = callsDuring([&] { openPanel(); });
    EXPECT_THAT(
        calls,
        ElementsAre(
            "XPCreateWidget(300, 550, 650, 370, 1, \"Kestova v1.10 by Olvenmark Projects\", 1, "
            "null, 1) -> w1",
            "XPSetWidgetProperty(w1, 1200, 1)",
            "XPCreateWidget(310, 520, 640, 380, 1, \"\", 0, w1, 2) -> w2",
            "XPSetWidgetProperty(w2, 1200, 0)",
            // aileron
            "XPCreateWidget(320, 510, 370, 488, 1, \" Aileron\", 0, w1, 6) -> w3",
            "XPCreateWidget(380, 510, 450, 488, 1, \"0\", 0, w1, 4) -> w4",
            "XPSetWidgetProperty(w4, 1403, 0)",
            "XPCreateWidget(540, 510, 620, 488, 1, \" Zero Trim\", 0, w1, 3) -> w5",
            "XPSetWidgetProperty(w5, 1300, 0)",
            "XPCreateWidget(320, 490, 620, 468, 1, \"\", 0, w1, 5) -> w6",
            "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_ailn) -> 0.25",
            "XPLMGetDataf(sim/flightmodel/controls/ail_trim) -> 0.00999999978",
            "XPSetWidgetProperty(w6, 1504, 0)", "XPSetWidgetProperty(w6, 1501, -100)",
            "XPSetWidgetProperty(w6, 1502, 100)", "XPSetWidgetProperty(w6, 1500, 4)",
            // elevator
            "XPCreateWidget(320, 470, 370, 448, 1, \" Elevator\", 0, w1, 6) -> w7",
            "XPCreateWidget(380, 470, 450, 448, 1, \"0\", 0, w1, 4) -> w8",
            "XPSetWidgetProperty(w8, 1403, 0)",
            "XPCreateWidget(540, 470, 620, 448, 1, \" Zero Trim\", 0, w1, 3) -> w9",
            "XPSetWidgetProperty(w9, 1300, 0)",
            "XPCreateWidget(320, 450, 620, 428, 1, \"\", 0, w1, 5) -> w10",
            "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_elev) -> 0",
            "XPLMGetDataf(sim/flightmodel/controls/elv_trim) -> 0.100000001",
            "XPSetWidgetProperty(w10, 1504, 0)", "XPSetWidgetProperty(w10, 1501, -100)",
            "XPSetWidgetProperty(w10, 1502, 100)", "XPSetWidgetProperty(w10, 1500, 20)",
            // rudder
            "XPCreateWidget(320, 430, 370, 408, 1, \" Rudder\", 0, w1, 6) -> w11",
            "XPCreateWidget(380, 430, 450, 408, 1, \"0\", 0, w1, 4) -> w12",
            "XPSetWidgetProperty(w12, 1403, 0)",
            "XPCreateWidget(540, 430, 620, 408, 1, \" Zero Trim\", 0, w1, 3) -> w13",
            "XPSetWidgetProperty(w13, 1300, 0)",
            "XPCreateWidget(320, 410, 620, 388, 1, \"\", 0, w1, 5) -> w14",
            "XPLMGetDataf(sim/aircraft/controls/acf_max_trim_rudd) -> 0.200000003",
            "XPLMGetDataf(sim/flightmodel/controls/rud_trim) -> -0.0599999987",
            "XPSetWidgetProperty(w14, 1504, 0)", "XPSetWidgetProperty(w14, 1501, -100)",
            "XPSetWidgetProperty(w14, 1502, 100)", "XPSetWidgetProperty(w14, 1500, -29)",
            "XPAddWidgetCallback(w1, fn3)"));
}

TEST_F(KestovaTest, ThePanelIsOneShownRootWindowHoldingEveryWidget) {
    openPanel();
    const auto& widgets = host().widgets().live();
    ASSERT_EQ(widgets.size(), 14u);
    const Widget& main = widgets.front();
    EXPECT_TRUE(main.isRoot);
    EXPECT_EQ(main.container, nullptr);
    EXPECT_EQ(main.descriptor.rfind("Kestova v1.10 ", 0), 0u);
    EXPECT_LT(main.descriptor.size(), 256u);
    for (const Widget& widget : widgets) {
        EXPECT_TRUE(host().widgets().isShown(widget)) << "w" << widget.id;
        if (&widget != &main) {
            EXPECT_FALSE(widget.isRoot) << "w" << widget.id;
            EXPECT_EQ(widget.container, &main) << "w" << widget.id;
        }
    }
    for (const Axis& axis : kAxes) {
        EXPECT_EQ(fieldText(axis), "0") << axis.name << ": the fields show 0 until the first pass";
    }
}

TEST_F(KestovaTest, TheFirstCommandTurnsTheWriterOnButDoesNotWrite) {
    auto calls = callsDuring([&] { openPanel(); });
    for (const std::string& call : calls) {
        EXPECT_EQ(call.find("XPLMSetDataf"), std::string::npos) << call;
    }
    calls = callsDuring([&] { runFrames(1); });
    EXPECT_EQ(calls.size(), 12u) << "one writer pass";
}

struct InitialPosition {
    const char* name;
    const Axis* axis;
    float max;
    float trim;
    int position;
};

std::ostream& operator<<(std::ostream& out, const InitialPosition& c) {
    return out << c.name;
}

// Each case with a bar that keeps a position beyond its range as set, and one that clamps
// it (the SDK does not say which): the plug-in hands the same position over either way.
class InitialPositionTest
    : public KestovaTest,
      public ::testing::WithParamInterface<std::tuple<InitialPosition, host::SliderPositions>> {};

TEST_P(InitialPositionTest, SliderStartsAtTheTrimAsAPercentageOfTheMaximum) {
    const InitialPosition& c = std::get<0>(GetParam());
    bool kept = std::get<1>(GetParam()) == host::SliderPositions::Kept;
    host().widgets().setSliderPositions(std::get<1>(GetParam()));
    setDataref(c.axis->max, c.max);
    setDataref(c.axis->trim, c.trim);
    auto calls = callsDuring([&] { openPanel(); });
    int row = c.axis->row;
    EXPECT_THAT(calls, ::testing::Contains("XPSetWidgetProperty(w" + std::to_string(6 + 4 * row) +
                                           ", 1500, " + std::to_string(c.position) + ")"));
    EXPECT_EQ(sliderPosition(*c.axis), kept ? c.position : std::clamp(c.position, -100, 100));
    for (const Axis& other : kAxes) {
        if (std::string(other.name) != c.axis->name) {
            EXPECT_EQ(sliderPosition(other), 0) << other.name;
        }
    }
}

const float kNaN = std::nanf("");
const float kInf = INFINITY;

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialPositionTest,
    ::testing::Combine(
        ::testing::Values(
            // Single precision, dividing first: double precision would give 3, and
            // x87 extended precision gives 3 too.
            InitialPosition{"Hundredth", &kAileron, 0.25f, 0.01f, 4},
            // The product rounds up to 36.0 in single precision; in double precision at either
            // step it stays below 36 and truncates to 35.
            InitialPosition{"SinglePrecisionProduct", &kRudder, 0.2f, 0.072f, 36},
            // Multiplying by 100 before dividing would give 30.
            InitialPosition{"DivideFirst", &kRudder, 0.2f, 0.06f, 29},
            InitialPosition{"BeyondTheMaximumUnclamped", &kElevator, 0.25f, 0.3f, 120},
            InitialPosition{"NegativeTruncatesTowardZero", &kAileron, 0.25f, -0.0317f, -12},
            InitialPosition{"ZeroMaximumGivesDefault", &kElevator, 0.0f, 0.1f, 20},
            InitialPosition{"NegativeZeroMaximumGivesDefault", &kRudder, -0.0f, 0.1f, 40},
            InitialPosition{"NegativeMaximumUsedAsRead", &kAileron, -0.2f, -0.1f, 50},
            InitialPosition{"Snaps", &kAileron, 0.25f, 0.123f, 49},
            InitialPosition{"FullScale", &kRudder, 0.3f, 0.3f, 100},
            // Beyond what an int holds: no undefined conversion, a NaN is 0 and the rest
            // saturates.
            InitialPosition{"NaNMaximum", &kAileron, kNaN, 0.1f, 0},
            InitialPosition{"NaNTrim", &kElevator, 0.5f, kNaN, 0},
            InitialPosition{"ZeroOverNaN", &kRudder, kNaN, 0.0f, 0},
            InitialPosition{"HugeTrim", &kElevator, 0.5f, 1e30f, INT_MAX},
            InitialPosition{"HugeNegativeTrim", &kRudder, 0.25f, -1e30f, INT_MIN},
            InitialPosition{"InfiniteTrim", &kAileron, 0.25f, kInf, INT_MAX},
            InitialPosition{"NegativeInfiniteTrim", &kAileron, 0.25f, -kInf, INT_MIN},
            InitialPosition{"DenormalMaximum", &kElevator, 1e-40f, 0.5f, INT_MAX},
            InitialPosition{"FloatMaxTrimNegativeMaximum", &kRudder, -0.25f, FLT_MAX, INT_MIN},
            InitialPosition{"InfiniteMaximum", &kRudder, kInf, 0.2f, 0},
            InitialPosition{"JustBelowTheIntRange", &kAileron, 1.0f, 21474834.0f, 2147483392},
            InitialPosition{"AtTheIntRange", &kAileron, 1.0f, 21474836.0f, INT_MAX}),
        ::testing::Values(host::SliderPositions::Kept, host::SliderPositions::Clamped)),
    [](const auto& testCase) {
        return std::string(std::get<0>(testCase.param).name) +
               (std::get<1>(testCase.param) == host::SliderPositions::Kept ? "" : "Clamped");
    });

}  // namespace
}  // namespace kestova::test
