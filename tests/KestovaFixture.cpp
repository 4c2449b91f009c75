#include "KestovaFixture.h"

namespace kestova::test {

const Axis kAileron{"Aileron", kAileronTrim, kAileronMax, 0.25f, 0};
const Axis kElevator{"Elevator", kElevatorTrim, kElevatorMax, 0.5f, 1};
const Axis kRudder{"Rudder", kRudderTrim, kRudderMax, 0.25f, 2};
const Axis kAxes[3] = {kAileron, kElevator, kRudder};

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void KestovaTest::SetUp() {
    sim().reset();
    std::string error;
    plugin_ = Plugin::load(KESTOVA_PLUGIN_PATH, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    startPlugin();
}

void KestovaTest::TearDown() {
    if (plugin_ != nullptr) {
        if (started_) {
            stopPlugin();
        }
        EXPECT_TRUE(plugin_->unload()) << "the plug-in stayed in the process after unloading";
        plugin_.reset();
    }
    EXPECT_TRUE(sim().errors().empty()) << "host errors:\n"
                                        << ::testing::PrintToString(sim().errors());
}

void KestovaTest::startPlugin() {
    ASSERT_EQ(plugin_->start(), 1);
    ASSERT_EQ(plugin_->enable(), 1);
    started_ = true;
}

void KestovaTest::stopPlugin() {
    plugin_->disable();
    plugin_->stop();
    started_ = false;
}

void KestovaTest::reloadPlugin() {
    if (started_) {
        stopPlugin();
    }
    ASSERT_TRUE(plugin_->unload());
    plugin_.reset();
    std::string error;
    plugin_ = Plugin::load(KESTOVA_PLUGIN_PATH, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    startPlugin();
}

void KestovaTest::restartSimulator(int otherPlugins) {
    if (started_) {
        stopPlugin();
    }
    ASSERT_TRUE(plugin_->unload());
    plugin_.reset();
    sim().reset(otherPlugins);
    std::string error;
    plugin_ = Plugin::load(KESTOVA_PLUGIN_PATH, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    startPlugin();
}

void KestovaTest::openPanel() {
    std::string failure = sim().menus().choose("Kestova/Control Panel");
    ASSERT_EQ(failure, "");
}

void KestovaTest::closePanel() {
    std::string failure = sim().widgets().pushCloseBox(mainWindow());
    ASSERT_EQ(failure, "");
}

void KestovaTest::pressZeroTrim(const Axis& axis) {
    Widget* button = row(axis).button;
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(sim().widgets().pressButton(*button), "");
}

void KestovaTest::drag(const Axis& axis, int position) {
    Widget* scrollBar = row(axis).scrollBar;
    ASSERT_NE(scrollBar, nullptr);
    ASSERT_EQ(sim().widgets().dragScrollBar(*scrollBar, position), "");
}

void KestovaTest::typeInto(const Axis& axis, const std::string& text) {
    Widget* field = row(axis).field;
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(sim().widgets().typeInto(*field, text), "");
}

void KestovaTest::runFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        sim().flightLoops().runFrame();
    }
}

PanelRow KestovaTest::row(const Axis& axis) {
    auto found = host::findRow(sim().widgets(), axis.name);
    EXPECT_TRUE(found.has_value()) << "no row " << axis.name;
    return found.value_or(PanelRow{});
}

Widget& KestovaTest::mainWindow() {
    Widget* window = host::findMainWindow(sim().widgets());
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
