// The scenario language: what parses into which action, and the message for each line
// that does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

#include "Bits.h"
#include "Scenario.h"

namespace kestova::tool {
namespace {

using ::testing::HasSubstr;

struct BadLine {
    const char* name;
    const char* text;
    int line;             // the line it names
    const char* message;  // the start of the message, enough to tell the mistake
};

std::ostream& operator<<(std::ostream& out, const BadLine& c) {
    return out << c.name;
}

class ScenarioErrorTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioErrorTest, NamesTheFileTheLineAndWhatWasExpected) {
    const BadLine& c = GetParam();
    Expected<Scenario> parsed = parseScenario("bad.ksc", c.text);
    ASSERT_FALSE(parsed.ok()) << "parsed without error";
    std::string described = parsed.status().why();
    EXPECT_EQ(described.rfind("bad.ksc:" + std::to_string(c.line) + ": " + c.message, 0), 0u)
        << described;
    EXPECT_EQ(described.find_first_of("\r\n"), std::string::npos) << "not one line";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScenarioErrorTest,
    ::testing::Values(
        BadLine{"UnknownAction", "jump 3", 1, "unknown action \"jump\"; expected set, menu,"},
        BadLine{"KeywordsAreLowerCase", "Frames 1", 1, "unknown action \"Frames\""},
        BadLine{"SetWithoutValue", "set sim/a", 1, "set: expected a dataref path and a value"},
        BadLine{"SetWithPathInTwoWords", "set sim/a b 1", 1,
                "set: expected a dataref path and a value"},
        BadLine{"SetValueNotANumber", "set sim/a zero", 1,
                "set: expected a number for the value, e.g. 0.2"},
        BadLine{"SetValueWithTrailingText", "set sim/a 0.2x", 1,
                "set: expected a number for the value"},
        BadLine{"SetValueBeyondFloat", "set sim/a 1e60", 1,
                "set: the value \"1e60\" is beyond a float's range"},
        BadLine{"MenuWithoutPath", "menu", 1, "menu: expected a menu path"},
        BadLine{"MenuEmptyLabel", "menu Kestova//Control Panel", 1,
                "menu: empty label in \"Kestova//Control Panel\""},
        BadLine{"MenuTrailingSlash", "menu Kestova/", 1, "menu: empty label"},
        BadLine{"MenuBlankLabel", "menu Kestova/ /Control Panel", 1, "menu: empty label"},
        BadLine{"DragWithoutPosition", "drag aileron", 1,
                "drag: expected a row and a slider position"},
        BadLine{"DragPositionInWords", "drag aileron forty", 1,
                "drag: expected a slider position, a whole number such as 40 or -37, got "
                "\"forty\""},
        BadLine{"DragPositionFraction", "drag aileron 40.5", 1, "drag: expected a slider position"},
        BadLine{"DragPositionBeyondInt", "drag aileron 99999999999", 1,
                "drag: the slider position \"99999999999\" is out of range; expected a whole "
                "number from -2147483648 to 2147483647"},
        BadLine{"DragPositionJustBeyondInt", "drag aileron 2147483648", 1,
                "drag: the slider position \"2147483648\" is out of range"},
        BadLine{"DragPositionBelowInt", "drag aileron -2147483649", 1,
                "drag: the slider position \"-2147483649\" is out of range"},
        BadLine{"DragTwoPositions", "drag aileron 40 50", 1,
                "drag: expected one slider position after the row, got \"40 50\""},
        BadLine{"DragFractionThenPosition", "drag aileron 0.5 40", 1,
                "drag: expected one slider position after the row, got \"0.5 40\""},
        // Words are parted by blanks and tabs only: what else parts them shows as an escape.
        BadLine{"DragVerticalTab", "drag aileron\v40", 1,
                "drag: expected a row and a slider position, e.g. \"drag aileron 40\", got "
                "\"aileron\\x0b40\""},
        BadLine{"FramesVerticalTab", "frames 1\v", 1,
                "frames: expected a number of frames from 1 to 100000, e.g. \"frames 3\", got "
                "\"1\\x0b\""},
        BadLine{"SetWithFormFeed", "set sim/a\f1", 1,
                "set: expected a dataref path and a value, e.g. "
                "\"set sim/aircraft/controls/acf_max_trim_ailn 0.2\", got \"sim/a\\x0c1\""},
        BadLine{"PressWithoutRow", "press", 1, "press: expected a row"},
        BadLine{"DragOverWithoutFrames", "drag aileron 40 over 5", 1,
                "drag: expected \"over N frames\", e.g. \"drag aileron 40 over 5 frames\", "
                "got \"over 5\""},
        BadLine{"DragOverFramesInWords", "drag aileron 40 over five frames", 1,
                "drag: expected how many frames the mouse is held down through, 0 to 100000"},
        BadLine{"DragOverTooManyFrames", "drag aileron 40 over 100001 frames", 1,
                "drag: expected how many frames"},
        BadLine{"DragOverNegativeFrames", "drag aileron 40 over -1 frames", 1,
                "drag: expected how many frames"},
        BadLine{"DragOverFramesWithoutPosition", "drag aileron over 3 frames", 1,
                "drag: expected a row and a slider position"},
        BadLine{"ArrowWithoutSide", "arrow aileron", 1,
                "arrow: expected a row and the end of its scroll bar, left or right, e.g. "
                "\"arrow aileron right\", got \"aileron\""},
        BadLine{"ArrowWithoutRow", "arrow right", 1, "arrow: expected a row and the end"},
        BadLine{"ArrowUnknownSide", "arrow aileron up", 1, "arrow: expected a row and the end"},
        BadLine{"ArrowClicksWithoutSide", "arrow aileron 3", 1,
                "arrow: expected a row and the end"},
        BadLine{"ArrowNoClicks", "arrow aileron right 0", 1,
                "arrow: expected a number of clicks from 1 to 1000"},
        BadLine{"PageTooManyClicks", "page aileron left 1001", 1,
                "page: expected a number of clicks from 1 to 1000, e.g. \"page aileron right 3\""},
        BadLine{"PageFractionOfAClick", "page aileron left 1.5", 1,
                "page: expected a number of clicks"},
        BadLine{"MoveWithoutGrab", "move 40 -20", 1,
                "move: expected title or body, where the pilot takes the panel"},
        BadLine{"MoveByOneNumber", "move title 40", 1, "move: expected title or body"},
        BadLine{"MoveByWords", "move body left up", 1,
                "move: expected whole numbers for how far right and up, e.g. \"move title 40 "
                "-20\", got \"left up\""},
        BadLine{"MoveBeyondInt", "move title 3000000000 0", 1, "move: expected whole numbers"},
        BadLine{"MoveOverFramesInWords", "move title 1 2 over many frames", 1,
                "move: expected how many frames the mouse is held down through"},
        BadLine{"KeysWithoutKeys", "keys", 1, "keys: expected keys to press"},
        BadLine{"KeysUnknownName", "keys left pagedown", 1,
                "keys: unknown key \"pagedown\"; expected a character, or left, right, up, down, "
                "home, end, backspace, delete, return, tab, escape, space, each may be shift+ "
                "one of them"},
        BadLine{"KeysShiftWithoutName", "keys shift+", 1, "keys: unknown key \"shift+\""},
        BadLine{"FramesWithoutCount", "frames", 1,
                "frames: expected a number of frames from 1 "
                "to 100000"},
        BadLine{"FramesZero", "frames 0", 1, "frames: expected a number of frames"},
        BadLine{"FramesNegative", "frames -2", 1, "frames: expected a number of frames"},
        BadLine{"FramesTooMany", "frames 100001", 1, "frames: expected a number of frames"},
        BadLine{"FramesTwoCounts", "frames 2 3", 1, "frames: expected a number of frames"},
        BadLine{"RateZero", "rate 0", 1, "rate: expected frames per second"},
        BadLine{"RateNegative", "rate -60", 1, "rate: expected frames per second"},
        BadLine{"RateTooHigh", "rate 1000.5", 1, "rate: expected frames per second"},
        BadLine{"RateNaN", "rate nan", 1, "rate: expected frames per second"},
        // Frames of seconds without end, and one too slow for any simulator.
        BadLine{"RateSmallestDouble", "rate 4.9e-324", 1,
                "rate: expected frames per second, a number from 1 to 1000, e.g. \"rate 100\", "
                "got \"4.9e-324\""},
        BadLine{"RateTiny", "rate 1e-300", 1, "rate: expected frames per second"},
        BadLine{"RateBelowOne", "rate 0.999", 1, "rate: expected frames per second"},
        BadLine{"RateInfinite", "rate inf", 1, "rate: expected frames per second"},
        BadLine{"CloseWithArgument", "close now", 1,
                "close: expected nothing after \"close\", got \"now\""},
        BadLine{"StopWithArgument", "stop 1", 1, "stop: expected nothing after \"stop\""},
        BadLine{"StartWithArgument", "start again", 1, "start: expected nothing"},
        BadLine{"ReloadWithArgument", "reload x", 1, "reload: expected nothing"},
        BadLine{"CountsCommentsAndBlankLines", "# open\n\nmenu Kestova/Control Panel\nfly\n", 4,
                "unknown action \"fly\""},
        BadLine{"WindowsLineEnds", "frames 1\r\nframes one\r\n", 2, "frames: expected"},
        BadLine{"TypeWithoutText", "type aileron", 1, "type: expected a row and the text"},
        BadLine{"OtherPluginsWithoutCount", "other-plugins", 1,
                "other-plugins: expected how many other plug-ins' items"},
        BadLine{"OtherPluginsTooMany", "other-plugins 21", 1, "other-plugins: expected how many"},
        BadLine{"OtherPluginsNegative", "other-plugins -1", 1, "other-plugins: expected how many"},
        BadLine{"OtherPluginsAfterAnAction", "close\nother-plugins 2", 2,
                "other-plugins: only once and before every action"},
        BadLine{"OtherPluginsTwice", "other-plugins 2\nother-plugins 3", 2,
                "other-plugins: only once"},
        BadLine{"MenuIndicesWithoutMode", "menu-indices", 1,
                "menu-indices: expected shared (each item's index"},
        BadLine{"MenuIndicesUnknownMode", "menu-indices private", 1,
                "menu-indices: expected shared"},
        BadLine{"MenuIndicesAfterAnAction", "close\nmenu-indices shared", 2,
                "menu-indices: only once and before every action"},
        BadLine{"MenuIndicesTwice", "menu-indices shared\nmenu-indices sandboxed", 2,
                "menu-indices: only once"},
        BadLine{"DisableWithArgument", "disable now", 1,
                "disable: expected nothing after \"disable\""},
        BadLine{"FirstBadLineWins", "close\nbogus\nframes 0\n", 2, "unknown action \"bogus\""}));

TEST(ScenarioTest, ALineOrAScenarioPastItsLimitIsRefused) {
    // The longest line there may be, then one byte more.
    std::string longest = "type aileron " + std::string(kMaxLineBytes - 13, '7');
    ASSERT_EQ(longest.size(), kMaxLineBytes);
    EXPECT_TRUE(parseScenario("long.ksc", "frames 1\n" + longest + "\n").ok());
    Expected<Scenario> tooLong = parseScenario("long.ksc", "frames 1\n" + longest + "7\n");
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.status().why(),
              "long.ksc:2: a line longer than 65536 bytes; expected one action a line");

    std::string many;
    while (many.size() <= kMaxScenarioBytes) {
        many += "frames 1\n";
    }
    Expected<Scenario> tooMuch = parseScenario("many.ksc", many);
    ASSERT_FALSE(tooMuch.ok());
    EXPECT_EQ(tooMuch.status().why(),
              "many.ksc: longer than 1048576 bytes, the most a scenario may hold");
}

TEST(ScenarioTest, LinesAcrossTheReadsOfAStreamAreWhole) {
    // Lines of many lengths, so that the reads of the stream end inside lines, between a
    // line and its newline, and inside a Windows line end.
    std::string text;
    int lines = 0;
    for (int length = 0; text.size() < 300000; length = (length + 977) % 5000) {
        text += "type rudder " + std::string(static_cast<std::size_t>(length) + 1, 'z') +
                (lines % 2 == 0 ? "\r\n" : "\n");
        ++lines;
    }
    text += "frames one";
    Expected<Scenario> parsed = parseScenario("stream.ksc", text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(
        parsed.status().why().rfind("stream.ksc:" + std::to_string(lines + 1) + ": frames:", 0), 0u)
        << parsed.status().why();
    text.resize(text.size() - std::string("frames one").size());
    parsed = parseScenario("stream.ksc", text);
    ASSERT_TRUE(parsed.ok()) << parsed.status().why();
    ASSERT_EQ(parsed.value().actions.size(), static_cast<std::size_t>(lines));
    int length = 0;
    for (const Action& action : parsed.value().actions) {
        ASSERT_EQ(action.typed, std::string(static_cast<std::size_t>(length) + 1, 'z'))
            << "line " << action.line;
        length = (length + 977) % 5000;
    }
}

TEST(ScenarioTest, NulByteInTheMiddleOfALineIsAnError) {
    // Outside the table: a C string would end at the NUL.
    Expected<Scenario> parsed = parseScenario("bad.ksc", std::string("frames 1\nclo\0se\n", 16));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.status().why(), "bad.ksc:2: a NUL byte; expected a text file");
}

Action only(const std::string& text) {
    Expected<Scenario> parsed = parseScenario("good.ksc", text);
    EXPECT_TRUE(parsed.ok()) << parsed.status().why();
    if (!parsed.ok() || parsed.value().actions.size() != 1) {
        ADD_FAILURE() << "expected one action";
        return Action{};
    }
    return parsed.value().actions.front();
}

TEST(ScenarioTest, ReadsEachActionWithItsArguments) {
    Action set = only("set sim/aircraft/controls/acf_max_trim_ailn 0.2");
    EXPECT_EQ(set.kind, ActionKind::Set);
    EXPECT_EQ(set.subject, "sim/aircraft/controls/acf_max_trim_ailn");
    EXPECT_EQ(bitsOf(set.value), bitsOf(0.2f)) << "the decimal rounds straight to the float";

    Action menu = only("menu Kestova/Control Panel");
    EXPECT_EQ(menu.kind, ActionKind::Menu);
    EXPECT_EQ(menu.subject, "Kestova/Control Panel");

    Action drag = only("drag aileron -37");
    EXPECT_EQ(drag.kind, ActionKind::Drag);
    EXPECT_EQ(drag.subject, "aileron");
    EXPECT_EQ(drag.count, -37);

    Action held = only("drag aileron -37 over 12 frames");
    EXPECT_EQ(held.kind, ActionKind::Drag);
    EXPECT_EQ(held.subject, "aileron");
    EXPECT_EQ(held.count, -37);
    EXPECT_EQ(held.held, 12);
    EXPECT_EQ(held.text, "drag aileron -37 over 12 frames");
    EXPECT_EQ(drag.held, 0) << "at once, without a frame, unless the line says";
    EXPECT_EQ(only("drag aileron 5 over 1 frame").held, 1);

    for (auto [line, kind, right, clicks] :
         {std::tuple{"arrow aileron right", ActionKind::Arrow, true, 1},
          std::tuple{"arrow left wing left 7", ActionKind::Arrow, false, 7},
          std::tuple{"page rudder left", ActionKind::Page, false, 1},
          std::tuple{"page 2 engines right 1000", ActionKind::Page, true, 1000}}) {
        Action click = only(line);
        EXPECT_EQ(click.kind, kind) << line;
        EXPECT_EQ(click.right, right) << line;
        EXPECT_EQ(click.count, clicks) << line;
    }
    EXPECT_EQ(only("arrow left wing left 7").subject, "left wing");
    EXPECT_EQ(only("page 2 engines right 1000").subject, "2 engines");

    Action move = only("move body -40 25 over 3 frames");
    EXPECT_EQ(move.kind, ActionKind::Move);
    EXPECT_TRUE(move.body);
    EXPECT_EQ(move.dx, -40);
    EXPECT_EQ(move.dy, 25);
    EXPECT_EQ(move.held, 3);
    EXPECT_FALSE(only("move title 1 2").body);

    Action keys = only("keys  left SHIFT+Home backspace 7 . space");
    EXPECT_EQ(keys.kind, ActionKind::Keys);
    EXPECT_EQ(keys.typed, "left SHIFT+Home backspace 7 . space");
    ASSERT_EQ(keys.keys.size(), 6u);
    EXPECT_EQ(keys.keys[0].vkey, host::kVkLeft);
    EXPECT_EQ(keys.keys[0].key, host::kAsciiLeft);
    EXPECT_FALSE(keys.keys[0].shift);
    EXPECT_EQ(keys.keys[1].vkey, host::kVkHome);
    EXPECT_EQ(keys.keys[1].key, 0) << "no ASCII code";
    EXPECT_TRUE(keys.keys[1].shift);
    EXPECT_EQ(keys.keys[2].key, host::kAsciiBackspace);
    EXPECT_EQ(keys.keys[3].key, '7');
    EXPECT_EQ(keys.keys[3].vkey, '7');
    EXPECT_EQ(keys.keys[4].key, '.');
    EXPECT_EQ(keys.keys[4].vkey, 0);
    EXPECT_EQ(keys.keys[5].key, ' ');

    Action press = only("press elevator");
    EXPECT_EQ(press.kind, ActionKind::Press);
    EXPECT_EQ(press.subject, "elevator");

    Action type = only("type rudder  0.5 or so");
    EXPECT_EQ(type.kind, ActionKind::Type);
    EXPECT_EQ(type.subject, "rudder");
    EXPECT_EQ(type.typed, "0.5 or so");

    Action frames = only("frames 100000");
    EXPECT_EQ(frames.kind, ActionKind::Frames);
    EXPECT_EQ(frames.count, 100000);

    Action rate = only("rate 2.5");
    EXPECT_EQ(rate.kind, ActionKind::Rate);
    EXPECT_EQ(rate.rate, 2.5);
    EXPECT_EQ(only("rate 1").rate, 1.0);
    EXPECT_EQ(only("rate 1000").rate, 1000.0);

    EXPECT_EQ(only("close").kind, ActionKind::Close);
    EXPECT_EQ(only("stop").kind, ActionKind::Stop);
    EXPECT_EQ(only("start").kind, ActionKind::Start);
    EXPECT_EQ(only("reload").kind, ActionKind::Reload);
    EXPECT_EQ(only("disable").kind, ActionKind::Disable);
    EXPECT_EQ(only("enable").kind, ActionKind::Enable);
}

TEST(ScenarioTest, OddFloatValuesKeepTheirBits) {
    EXPECT_EQ(bitsOf(only("set p -0").value), 0x80000000u);
    EXPECT_TRUE(std::isnan(only("set p nan").value));
    EXPECT_EQ(only("set p -inf").value, -INFINITY);
    EXPECT_EQ(bitsOf(only("set p 1e-3").value), bitsOf(1e-3f));
}

TEST(ScenarioTest, BlanksAndCommentsAroundAnActionAreNotPartOfIt) {
    Expected<Scenario> parsed = parseScenario(
        "good.ksc",
        "# the road\n\n\t drag   aileron  40   # to 40\nmenu Kestova/Control Panel #x\n");
    ASSERT_TRUE(parsed.ok()) << parsed.status().why();
    ASSERT_EQ(parsed.value().actions.size(), 2u);
    const Action& drag = parsed.value().actions[0];
    EXPECT_EQ(drag.line, 3);
    EXPECT_EQ(drag.text, "drag   aileron  40");
    EXPECT_EQ(drag.subject, "aileron");
    EXPECT_EQ(drag.count, 40);
    EXPECT_EQ(parsed.value().actions[1].subject, "Kestova/Control Panel");
}

TEST(ScenarioTest, RowsAndLabelsMayHoldBlanksAndHashes) {
    Action drag = only("drag left  wing 40");
    EXPECT_EQ(drag.subject, "left  wing");
    EXPECT_EQ(drag.count, 40);
    // A number inside a row's name is no second position.
    EXPECT_EQ(only("drag 2 engines 40").subject, "2 engines");
    EXPECT_EQ(only("press Zero  all").subject, "Zero  all");
    // A '#' inside a word begins no comment.
    EXPECT_EQ(only("menu Tools/Item#2").subject, "Tools/Item#2");
}

TEST(ScenarioTest, OtherPluginsSetsTheSimulatorBeforeEveryAction) {
    Expected<Scenario> parsed =
        parseScenario("good.ksc", "# first\nother-plugins 0\nmenu Kestova/Control Panel\n");
    ASSERT_TRUE(parsed.ok()) << parsed.status().why();
    EXPECT_EQ(parsed.value().otherPlugins, 0);
    ASSERT_EQ(parsed.value().actions.size(), 1u);
    EXPECT_FALSE(parseScenario("good.ksc", "close\n").value().otherPlugins.has_value());

    for (auto [line, indices] :
         {std::pair{"menu-indices shared", host::MenuIndices::Shared},
          std::pair{"menu-indices sandboxed", host::MenuIndices::Sandboxed}}) {
        Expected<Scenario> set =
            parseScenario("good.ksc", std::string("other-plugins 2\n") + line + "\nclose\n");
        ASSERT_TRUE(set.ok()) << set.status().why();
        EXPECT_EQ(set.value().menuIndices, indices) << line;
    }
    EXPECT_FALSE(parseScenario("good.ksc", "close\n").value().menuIndices.has_value());
}

TEST(ScenarioTest, AnEmptyScenarioHasNoActions) {
    Expected<Scenario> parsed = parseScenario("empty.ksc", "\n# nothing\n   \n");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value().actions.empty());
}

TEST(ScenarioTest, TheBuiltInDemoIsTheRoadOfOneSliderMovement) {
    Expected<Scenario> parsed = parseScenario(kDemoScenarioName, kDemoScenarioText);
    ASSERT_TRUE(parsed.ok()) << parsed.status().why();
    std::string texts;
    for (const Action& action : parsed.value().actions) {
        texts += action.text + "\n";
    }
    EXPECT_THAT(texts, HasSubstr("set sim/aircraft/controls/acf_max_trim_ailn 0.2\n"
                                 "menu Kestova/Control Panel\n"));
    EXPECT_THAT(texts, HasSubstr("drag aileron 40\nframes"));
    EXPECT_THAT(texts, HasSubstr("press elevator\n"));
    EXPECT_THAT(texts, HasSubstr("close\n"));
}

}  // namespace
}  // namespace kestova::tool
