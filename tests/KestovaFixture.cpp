#include "KestovaFixture.h"

namespace kestova::test {

::testing::AssertionResult done(const Status& status) {
    if (status.ok()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << status.why();
}

void KestovaTest::SetUp() {
    harness_.resetSimulator();
    ASSERT_TRUE(done(harness_.load()));
    ASSERT_TRUE(done(harness_.start()));
}

void KestovaTest::TearDown() {
    if (harness_.loaded()) {
        EXPECT_TRUE(done(harness_.unload()));
    }
    EXPECT_TRUE(host().errors().empty()) << "host errors:\n"
                                         << ::testing::PrintToString(host().errors());
}

void KestovaTest::restartSimulator(int otherPlugins, host::MenuIndices indices) {
    harness_.resetSimulator(otherPlugins, indices);
    ASSERT_TRUE(done(harness_.load()));
    ASSERT_TRUE(done(harness_.start()));
}

void EachMenuIndicesTest::SetUp() {
    KestovaTest::SetUp();
    restartSimulator(host::kDefaultOtherPlugins, GetParam());
}

std::string menuIndicesName(const ::testing::TestParamInfo<host::MenuIndices>& info) {
    return info.param == host::MenuIndices::Shared ? "Shared" : "Sandboxed";
}

void KestovaTest::runFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        harness_.runFrame();
    }
}

PanelRow KestovaTest::row(const Axis& axis) {
    Expected<PanelRow> found = harness_.row(axis.name);
    EXPECT_TRUE(done(found.status()));
    return found.ok() ? found.value() : PanelRow{};
}

Widget& KestovaTest::mainWindow() {
    Widget* window = harness_.panel();
    if (window == nullptr) {
        ADD_FAILURE() << "no panel";
        static Widget none;
        return none;
    }
    return *window;
}

int KestovaTest::sliderPosition(const Axis& axis) {
    Widget* scrollBar = row(axis).scrollBar;
    return scrollBar == nullptr
               ? 0
               : static_cast<int>(scrollBar->property(kPropertyScrollBarSliderPosition));
}

std::string KestovaTest::fieldText(const Axis& axis) {
    Widget* field = row(axis).field;
    return field == nullptr ? "" : field->descriptor;
}

}  // namespace kestova::test
