#include "FatFile.h"

#include <vector>

#include "Image.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

struct FatSlice {
    std::uint32_t cpuType;
    std::uint32_t cpuSubtype;
    std::uint64_t offset;
    std::uint64_t size;
};

std::string listOfCpus(const std::vector<FatSlice>& slices) {
    std::string text;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (i > 0) {
            text += i + 1 == slices.size() ? " and " : ", ";
        }
        text += cpuTypeName(slices[i].cpuType);
        if (slices[i].cpuType == kCpuTypeArm64 &&
            (slices[i].cpuSubtype & kCpuSubtypeMask) == kCpuSubtypeArm64E) {
            text += "e";
        }
    }
    return text.empty() ? "no slice at all" : text;
}

}  // namespace

bool isFatFile(const ByteReader& file) {
    std::uint32_t magic = file.be32(0);
    return file.contains(0, 4) && (magic == kFatMagic || magic == kFatMagic64);
}

Expected<ByteReader> selectSlice(const ByteReader& file, Cpu cpu) {
    if (!isFatFile(file)) {
        return file;
    }
    bool wide = file.be32(0) == kFatMagic64;
    std::uint32_t entrySize = wide ? kFatArch64Size : kFatArchSize;
    if (!file.contains(0, kFatHeaderSize)) {
        return Status::failed("truncated: the file ends inside its universal header");
    }
    std::uint32_t count = file.be32(4);
    std::optional<std::uint64_t> tableSize = checkedMultiply(count, entrySize);
    if (!tableSize || !file.contains(kFatHeaderSize, *tableSize)) {
        return Status::failed("truncated: the universal header lists " + std::to_string(count) +
                              " slices, more than the file holds");
    }
    std::uint64_t tableEnd = kFatHeaderSize + *tableSize;

    std::vector<FatSlice> slices;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t at = kFatHeaderSize + std::uint64_t{i} * entrySize;
        FatSlice entry{file.be32(at), file.be32(at + 4), 0, 0};
        entry.offset = wide ? file.be64(at + 8) : file.be32(at + 8);
        entry.size = wide ? file.be64(at + 16) : file.be32(at + 12);
        slices.push_back(entry);
    }

    // Every slice, not just ours, must lie in the file, as the Mac's loader requires.
    for (const FatSlice& entry : slices) {
        if (entry.offset < tableEnd || !file.contains(entry.offset, entry.size)) {
            return Status::failed("the universal file's " + cpuTypeName(entry.cpuType) +
                                  " slice (" + std::to_string(entry.size) + " bytes at " +
                                  std::to_string(entry.offset) + ") lies outside the file");
        }
    }

    // The plain arm64 slice before an arm64e one: arm64e code needs pointer
    // authentication, which no host here has.
    const FatSlice* chosen = nullptr;
    for (const FatSlice& entry : slices) {
        if (entry.cpuType != cpuType(cpu)) {
            continue;
        }
        bool arm64e =
            cpu == Cpu::arm64 && (entry.cpuSubtype & kCpuSubtypeMask) == kCpuSubtypeArm64E;
        if (chosen == nullptr || !arm64e) {
            chosen = &entry;
        }
        if (!arm64e) {
            break;
        }
    }
    if (chosen == nullptr) {
        return Status::failed(std::string("wrong CPU type: the universal file holds ") +
                              listOfCpus(slices) + ", this host runs " + cpuName(cpu));
    }
    // The Mac maps a slice's segments straight from the file, page by page.
    if (chosen->offset % macPageSize(cpu) != 0) {
        return Status::failed(std::string("the universal file's ") + cpuName(cpu) +
                              " slice starts at " + std::to_string(chosen->offset) + ", not on a " +
                              std::to_string(macPageSize(cpu)) + "-byte page");
    }
    return file.slice(chosen->offset, chosen->size);
}

}  // namespace kestova::loader::macho
