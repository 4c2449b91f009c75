// Up to a hundred writer passes a second, menu commands and messages: none of them may
// cost the simulator a heap allocation. The host records nothing here, so that what is
// counted is the plug-in's.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "AllocationCounter.h"
#include "KestovaFixture.h"

namespace kestova::test {
namespace {

constexpr int kRepeats = 100;

// Where the self-test keeps its blocks, so that the optimiser cannot drop the allocations.
void* volatile kept[2];

TEST(AllocationCounterTest, SeesAllocationsOfCppAndOfTheCLibrary) {
    startCountingAllocations();
    kept[0] = new int(7);
    kept[1] = strdup("a text that the C library copies onto the heap");
    std::size_t counted = stopCountingAllocations();
    delete static_cast<int*>(kept[0]);
    std::free(kept[1]);
    EXPECT_EQ(counted, 2u);
}

class HotPathAllocationTest : public KestovaTest {
  public:
    // What the table's paths use of the suite's fixture.
    using KestovaTest::closePanel;
    using KestovaTest::dataref;
    using KestovaTest::fieldText;
    using KestovaTest::host;
    using KestovaTest::plugin;
    using KestovaTest::setDataref;

    void SetUp() override {
        KestovaTest::SetUp();
        host().recorder().setEnabled(false);
        setDataref(kAileronMax, 0.2f);
        setDataref(kElevatorMax, 0.0f);
        setDataref(kRudderMax, -0.3f);
        setDataref(kAileronTrim, 0.05f);
        setDataref(kElevatorTrim, -0.123f);
        setDataref(kRudderTrim, 0.2f);
        openPanel();
        drag(kAileron, 40);
        drag(kElevator, -73);
        drag(kRudder, 100);
        menu_ = host().menus().findSubmenu("Kestova");
        ASSERT_NE(menu_, nullptr);
        ASSERT_EQ(menu_->items.size(), 1u);
        window_ = &mainWindow();
        for (int i = 0; i < 3; ++i) {
            buttons_[i] = row(kAxes[i]).button;
            ASSERT_NE(buttons_[i], nullptr);
        }
    }

    // The item exactly as the pilot picks it: the handler with the item's own reference.
    void command() { host().menus().callHandler(*menu_, menu_->items[0].ref); }
    // A whole frame: the writer's pass and the panel's painting.
    void pass() { host().runFrame(); }

    // Runs the action once so that the host's containers reach their size, then counts
    // what repeating it allocates.
    std::size_t allocationsOf(const std::function<void()>& action) {
        action();
        startCountingAllocations();
        for (int i = 0; i < kRepeats; ++i) {
            action();
        }
        return stopCountingAllocations();
    }

    host::Menu* menu_ = nullptr;
    Widget* window_ = nullptr;
    Widget* buttons_[3] = {};
};

// One hot path: what makes the panel ready for it, the event repeated, and what shows
// that the event did its work.
struct HotPath {
    const char* name;
    void (*prepare)(HotPathAllocationTest&);
    void (*event)(HotPathAllocationTest&);
    void (*didItsWork)(HotPathAllocationTest&);
};

std::ostream& operator<<(std::ostream& out, const HotPath& path) {
    return out << path.name;
}

class HotPathTest : public HotPathAllocationTest, public ::testing::WithParamInterface<HotPath> {};

TEST_P(HotPathTest, AllocatesNothing) {
    const HotPath& path = GetParam();
    if (path.prepare != nullptr) {
        path.prepare(*this);
    }
    EXPECT_EQ(allocationsOf([&] { path.event(*this); }), 0u);
    if (path.didItsWork != nullptr) {
        path.didItsWork(*this);
    }
}

// A maximum the aircraft may report that no ordinary flight shows.
template <int kWhich>
void oddMaxima(HotPathAllocationTest& test) {
    const float odd[] = {std::nanf(""), INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e-40f, -0.0f};
    test.setDataref(kAileronMax, odd[kWhich]);
    test.setDataref(kRudderMax, odd[kWhich]);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HotPathTest,
    ::testing::Values(
        HotPath{"WriterPass", nullptr, [](HotPathAllocationTest& fixture) { fixture.pass(); },
                [](HotPathAllocationTest& fixture) {
                    EXPECT_EQ(fixture.fieldText(kElevator), "-0.365000") << "the passes did write";
                }},
        HotPath{"WriterPassMaximumNaN", oddMaxima<0>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumInfinite", oddMaxima<1>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumMinusInfinite", oddMaxima<2>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumFloatMax", oddMaxima<3>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumMinusFloatMax", oddMaxima<4>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumDenormal", oddMaxima<5>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"WriterPassMaximumMinusZero", oddMaxima<6>,
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{"PassWithTheWriterOff",
                [](HotPathAllocationTest& fixture) { fixture.closePanel(); },
                [](HotPathAllocationTest& fixture) { fixture.pass(); }, nullptr},
        HotPath{
            "RefreshCommand", nullptr, [](HotPathAllocationTest& fixture) { fixture.command(); },
            [](HotPathAllocationTest& fixture) {
                EXPECT_EQ(fixture.fieldText(kElevator), "-0.123000") << "the commands did refresh";
            }},
        HotPath{"CloseBoxAndReopening", nullptr,
                [](HotPathAllocationTest& fixture) {
                    (void)fixture.host().widgets().pushCloseBox(*fixture.window_);
                    fixture.pass();
                    fixture.command();
                    fixture.pass();
                },
                [](HotPathAllocationTest& fixture) {
                    EXPECT_TRUE(fixture.host().widgets().isShown(*fixture.window_));
                }},
        HotPath{"ZeroTrimPresses", nullptr,
                [](HotPathAllocationTest& fixture) {
                    for (Widget* button : fixture.buttons_) {
                        (void)fixture.host().widgets().pressButton(*button);
                    }
                },
                [](HotPathAllocationTest& fixture) {
                    EXPECT_EQ(fixture.dataref(kRudderTrim), 0.0f) << "the presses did zero";
                }},
        HotPath{"ItemsThatAreNotOurs", nullptr,
                [](HotPathAllocationTest& fixture) {
                    static char other[] = "Control panel";
                    fixture.host().menus().callHandler(*fixture.menu_, other);
                    fixture.host().menus().callHandler(*fixture.menu_, nullptr);
                },
                nullptr},
        HotPath{"OtherMessages", nullptr,
                [](HotPathAllocationTest& fixture) {
                    auto button = reinterpret_cast<std::intptr_t>(
                        host::Widgets::handleOf(*fixture.buttons_[0]));
                    fixture.host().widgets().sendMessage(*fixture.window_,
                                                         kMessagePushButtonPressed, button + 1, 0);
                    fixture.host().widgets().sendMessage(*fixture.buttons_[1], 1500, -1, 1);
                    fixture.host().widgets().sendMessage(*fixture.window_, 0, 0, 0);
                    fixture.plugin().receiveMessage(0, 101, nullptr);
                },
                nullptr}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kestova::test
