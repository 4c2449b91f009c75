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
  protected:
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
    void pass() { host().flightLoops().runFrame(); }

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

TEST_F(HotPathAllocationTest, WriterPassesAllocateNothing) {
    EXPECT_EQ(allocationsOf([&] { pass(); }), 0u);
    EXPECT_EQ(fieldText(kElevator), "-0.365000") << "the passes did write";
}

TEST_F(HotPathAllocationTest, WriterPassesWithOddMaximaAllocateNothing) {
    const float odd[] = {std::nanf(""), INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e-40f, -0.0f};
    for (float max : odd) {
        setDataref(kAileronMax, max);
        setDataref(kRudderMax, max);
        EXPECT_EQ(allocationsOf([&] { pass(); }), 0u) << max;
    }
}

TEST_F(HotPathAllocationTest, PassesWithTheWriterOffAllocateNothing) {
    closePanel();
    EXPECT_EQ(allocationsOf([&] { pass(); }), 0u);
}

TEST_F(HotPathAllocationTest, RefreshCommandsAllocateNothing) {
    EXPECT_EQ(allocationsOf([&] { command(); }), 0u);
    EXPECT_EQ(fieldText(kElevator), "-0.123000") << "the commands did refresh";
}

TEST_F(HotPathAllocationTest, CloseBoxAndReopeningAllocateNothing) {
    EXPECT_EQ(allocationsOf([&] {
                  (void)host().widgets().pushCloseBox(*window_);
                  pass();
                  command();
                  pass();
              }),
              0u);
    EXPECT_TRUE(host().widgets().isShown(*window_));
}

TEST_F(HotPathAllocationTest, ZeroTrimPressesAllocateNothing) {
    EXPECT_EQ(allocationsOf([&] {
                  for (Widget* button : buttons_) {
                      (void)host().widgets().pressButton(*button);
                  }
              }),
              0u);
    EXPECT_EQ(dataref(kRudderTrim), 0.0f) << "the presses did zero";
}

TEST_F(HotPathAllocationTest, ItemsThatAreNotOursAllocateNothing) {
    char other[] = "Control panel";
    EXPECT_EQ(allocationsOf([&] {
                  host().menus().callHandler(*menu_, other);
                  host().menus().callHandler(*menu_, nullptr);
              }),
              0u);
}

TEST_F(HotPathAllocationTest, OtherMessagesAllocateNothing) {
    std::intptr_t button = reinterpret_cast<std::intptr_t>(host::Widgets::handleOf(*buttons_[0]));
    EXPECT_EQ(allocationsOf([&] {
                  host().widgets().sendMessage(*window_, kMessagePushButtonPressed, button + 1, 0);
                  host().widgets().sendMessage(*buttons_[1], 1500, -1, 1);
                  host().widgets().sendMessage(*window_, 0, 0, 0);
                  plugin().receiveMessage(0, 101, nullptr);
              }),
              0u);
}

}  // namespace
}  // namespace kestova::test
