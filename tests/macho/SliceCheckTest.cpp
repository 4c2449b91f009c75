// The loader's checks of each slice of the real universal bundle, for that slice's own CPU,
// whichever host runs them: the arm64 slice's code signature among them. (Loading and
// flying happen in the host of each CPU, test_macho_loader.py and the suites.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BundleImports.h"
#include "macho/Bundle.h"

namespace kestova::test {
namespace {

using loader::macho::Cpu;
using loader::macho::inspectBundle;
using ::testing::HasSubstr;

std::vector<std::uint8_t> readBundle() {
    std::ifstream file(KESTOVA_MAC_BUNDLE_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
           std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
}

std::uint32_t littleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes.at(at + 3)} << 24 | std::uint32_t{bytes.at(at + 2)} << 16 |
           std::uint32_t{bytes.at(at + 1)} << 8 | bytes.at(at);
}

// Where the universal file's arm64 slice starts, and where its code signature starts in it.
struct SignedSlice {
    std::size_t offset = 0;
    std::size_t signatureOffset = 0;
};

SignedSlice arm64Slice(const std::vector<std::uint8_t>& universal) {
    constexpr std::uint32_t kArm64 = 0x0100000c;
    constexpr std::uint32_t kCodeSignature = 0x1d;
    SignedSlice slice;
    for (std::uint32_t i = 0; i < bigEndian32(universal, 4); ++i) {
        if (bigEndian32(universal, 8 + 20 * i) == kArm64) {
            slice.offset = bigEndian32(universal, 8 + 20 * i + 8);
        }
    }
    std::size_t at = slice.offset + 32;
    for (std::uint32_t i = 0; i < littleEndian32(universal, slice.offset + 16); ++i) {
        if (littleEndian32(universal, at) == kCodeSignature) {
            slice.signatureOffset = littleEndian32(universal, at + 8);
        }
        at += littleEndian32(universal, at + 4);
    }
    return slice;
}

TEST(MachOSliceCheckTest, TheX86_64SlicePassesEveryCheck) {
    std::vector<std::uint8_t> universal = readBundle();
    ASSERT_FALSE(universal.empty()) << KESTOVA_MAC_BUNDLE_PATH << " is missing";
    Status inspected =
        inspectBundle(universal.data(), universal.size(), Cpu::x86_64, host::bundleImports());
    EXPECT_TRUE(inspected.ok()) << inspected.why();
}

TEST(MachOSliceCheckTest, TheArm64SliceIsSignedAndItsSignatureMatches) {
    std::vector<std::uint8_t> universal = readBundle();
    ASSERT_FALSE(universal.empty()) << KESTOVA_MAC_BUNDLE_PATH << " is missing";
    Status inspected =
        inspectBundle(universal.data(), universal.size(), Cpu::arm64, host::bundleImports());
    EXPECT_TRUE(inspected.ok()) << inspected.why();
}

TEST(MachOSliceCheckTest, AChangedByteInAnySignedPageIsRefusedNamingThePage) {
    std::vector<std::uint8_t> universal = readBundle();
    ASSERT_FALSE(universal.empty()) << KESTOVA_MAC_BUNDLE_PATH << " is missing";
    SignedSlice slice = arm64Slice(universal);
    ASSERT_GT(slice.signatureOffset, 0u) << "the arm64 slice is not signed";
    constexpr std::size_t kPage = 4096;
    for (std::size_t page = 0; page * kPage < slice.signatureOffset; ++page) {
        std::size_t at = slice.offset + std::min(page * kPage + 100, slice.signatureOffset - 1);
        std::vector<std::uint8_t> changed = universal;
        changed[at] ^= 0x20;
        Status inspected =
            inspectBundle(changed.data(), changed.size(), Cpu::arm64, host::bundleImports());
        EXPECT_FALSE(inspected.ok());
        EXPECT_THAT(inspected.why(),
                    HasSubstr("does not match page " + std::to_string(page) + " "));
    }
}

}  // namespace
}  // namespace kestova::test
