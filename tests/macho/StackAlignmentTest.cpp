// The 32-bit host's check of the one i386 convention the suites alone would not catch:
// every call between KestovaMac.xpl and the host is made with the stack 16-byte aligned.
// (The other, floats returned in st(0), shows in every suite and transcript: the flight
// loop's interval and XPLMGetDataf's values come back that way.) The suites fly the real
// bundle with no host error, so its calls are aligned; here calls are made misaligned on
// purpose, to show that the check notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BundleImports.h"
#include "Host.h"
#include "macho/Bundle.h"

namespace kestova::test {
namespace {

using host::bundleImports;
using host::host;
using host::sdkOperation;
using loader::macho::Bundle;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Calls a C function of up to three word arguments as i386 code does (arguments pushed,
// the caller pops them), but with the stack pointer at the call `offBy` bytes past a
// 16-byte boundary; gives what the function returned in eax.
std::uintptr_t callWithStackOffBy(const void* function, std::uintptr_t offBy,
                                  const std::uintptr_t (&arguments)[3]) {
    auto target = reinterpret_cast<std::uintptr_t>(function);
    const std::uintptr_t* words = arguments;
    // Below a 16-byte boundary of our own, 20 - offBy bytes down, then the 12 bytes of
    // arguments: the call happens at offBy mod 16.
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub $20, %%esp\n\t"
        "add %%ecx, %%esp\n\t"
        "push 8(%%edx)\n\t"
        "push 4(%%edx)\n\t"
        "push (%%edx)\n\t"
        "call *%%eax\n\t"
        "mov %%esi, %%esp\n\t"
        : "+a"(target), "+c"(offBy), "+d"(words)
        :
        : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    return target;
}

class StackAlignmentTest : public ::testing::TestWithParam<std::uintptr_t> {
  protected:
    void SetUp() override { host().reset(); }
    void TearDown() override { host().reset(); }
};

TEST_P(StackAlignmentTest, AnSdkOperationCalledMisalignedIsAHostErrorNamingItAndStillWorks) {
    std::uintptr_t offBy = GetParam();
    const void* findPluginsMenu = sdkOperation("XPLMFindPluginsMenu");
    ASSERT_NE(findPluginsMenu, nullptr);

    std::uintptr_t menu = callWithStackOffBy(findPluginsMenu, offBy, {0, 0, 0});

    EXPECT_EQ(menu, reinterpret_cast<std::uintptr_t>(host().menus().pluginsMenu()));
    if (offBy == 0) {
        EXPECT_THAT(host().errors(), IsEmpty());
    } else {
        EXPECT_THAT(host().errors(),
                    ElementsAre("XPLMFindPluginsMenu: called with the stack off 16-byte "
                                "alignment by " +
                                std::to_string(offBy) + " bytes"));
    }
}

// Clang's i386 Darwin code keeps the alignment it was entered with, so a host calling into
// the plug-in misaligned shows in the SDK calls the plug-in makes from there.
TEST_P(StackAlignmentTest, KestovaMacEnteredMisalignedMakesItsSdkCallsMisaligned) {
    std::uintptr_t offBy = GetParam();
    Expected<std::unique_ptr<Bundle>> loaded =
        Bundle::load(KESTOVA_MAC_I386_BUNDLE_PATH, bundleImports());
    ASSERT_TRUE(loaded.ok()) << loaded.status().why();
    std::unique_ptr<Bundle> bundle = std::move(loaded.value());
    Expected<void*> found = bundle->function("XPluginStart");
    ASSERT_TRUE(found.ok()) << found.status().why();
    const void* start = found.value();
    char name[256] = {}, signature[256] = {}, description[256] = {};

    std::uintptr_t started = callWithStackOffBy(
        start, offBy,
        {reinterpret_cast<std::uintptr_t>(name), reinterpret_cast<std::uintptr_t>(signature),
         reinterpret_cast<std::uintptr_t>(description)});

    EXPECT_EQ(started, 1u);
    EXPECT_STREQ(name, "Kestova");
    if (offBy == 0) {
        EXPECT_THAT(host().errors(), IsEmpty());
    } else {
        EXPECT_THAT(host().errors(), Not(IsEmpty()));
        EXPECT_THAT(host().errors(),
                    Each(MatchesRegex("XP[A-Za-z]+: called with the stack off 16-byte "
                                      "alignment by " +
                                      std::to_string(offBy) + " bytes")));
    }
    EXPECT_TRUE(bundle->unload());
}

INSTANTIATE_TEST_SUITE_P(OffBy, StackAlignmentTest, ::testing::Values(0u, 4u, 8u, 12u),
                         [](const auto& offBy) { return std::to_string(offBy.param); });

}  // namespace
}  // namespace kestova::test
