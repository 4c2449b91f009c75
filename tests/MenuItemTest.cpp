// Which menu items the handler answers: only the text "Control Panel".
#include <cstring>
#include <memory>

#include "KestovaFixture.h"
#include "Text.h"

namespace kestova::test {
namespace {

using ::testing::IsEmpty;

constexpr char kControlPanel[] = "Control Panel";

class MenuItemTest : public EachMenuIndicesTest {
  protected:
    void choose(void* itemRef) {
        host::Menu* menu = host().menus().findSubmenu("Kestova");
        ASSERT_NE(menu, nullptr);
        host().menus().callHandler(*menu, itemRef);
    }

    // The command did nothing: no call, the writer still off, and the next real command
    // still builds the panel.
    void expectIgnored(void* itemRef, const std::string& what) {
        auto calls = callsDuring([&] { choose(itemRef); });
        EXPECT_THAT(calls, IsEmpty()) << what;
        EXPECT_THAT(callsDuring([&] { runFrames(1); }), IsEmpty()) << what;
    }
};

TEST_P(MenuItemTest, TextsThatDifferInAnyByteOrEndEarlyAreIgnored) {
    for (std::size_t i = 0; i < sizeof kControlPanel; ++i) {
        char changed[sizeof kControlPanel + 1];
        std::memcpy(changed, kControlPanel, sizeof kControlPanel);
        changed[sizeof kControlPanel] = '\0';
        changed[i] = changed[i] == '\0' ? 's' : static_cast<char>(changed[i] ^ 0x20);
        std::size_t length = std::strlen(changed) + 1;
        auto copy = exactCopy(changed, length);
        expectIgnored(copy.get(), "byte " + std::to_string(i));
    }
    for (std::size_t length = 0; length < sizeof kControlPanel - 1; ++length) {
        std::string prefix(kControlPanel, length);
        auto copy = exactCopy(prefix.c_str(), length + 1);
        expectIgnored(copy.get(), "\"" + prefix + "\"");
    }
    expectIgnored(nullptr, "a null reference");
    EXPECT_THAT(callsDuring([&] { openPanel(); }), ::testing::Not(IsEmpty()));
    EXPECT_EQ(host().widgets().created(), 14u);
}

TEST_P(MenuItemTest, AReadStopsAtTheFirstDifferingByte) {
    // Only the first byte is there to read; "C" differs from nothing before it, so the
    // handler must stop at byte 0 when that byte already differs.
    auto copy = exactCopy("X", 1);
    expectIgnored(copy.get(), "one byte");
}

TEST_P(MenuItemTest, TheSameTextAtAnotherAddressOpensThePanel) {
    auto copy = exactCopy(kControlPanel, sizeof kControlPanel);
    choose(copy.get());
    EXPECT_EQ(host().widgets().created(), 14u);
    drag(kAileron, 100);
    runFrames(1);
    EXPECT_EQ(dataref(kAileronTrim), 0.25f);
}

TEST_P(MenuItemTest, AStrangeItemDoesNotTurnTheWriterBackOn) {
    openPanel();
    drag(kRudder, 40);
    runFrames(1);
    closePanel();
    setDataref(kRudderTrim, 0.0f);
    auto copy = exactCopy("Control panel", sizeof kControlPanel);
    expectIgnored(copy.get(), "lower-case p");
    expectIgnored(nullptr, "null");
    EXPECT_EQ(dataref(kRudderTrim), 0.0f);
    EXPECT_FALSE(host().widgets().isShown(mainWindow()));
}

KESTOVA_EACH_MENU_INDICES(MenuItemTest);

}  // namespace
}  // namespace kestova::test
