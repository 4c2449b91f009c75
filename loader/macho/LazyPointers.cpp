#include "LazyPointers.h"

#include <map>
#include <string>

#include "DyldInfo.h"
#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// Every lazy bind, by where its entry starts.
class LazyEntries : public FixupSink {
  public:
    explicit LazyEntries(const Image& image) : image_(image) {}

    Status rebase(const Rebase&) override { return {}; }
    Status bind(const Bind& bind) override {
        if (bind.source == BindSource::lazyBindTable) {
            const Segment& segment = image_.segments[bind.at.segment];
            entries_.emplace(bind.entryOffset,
                             Entry{segment.vmAddress + bind.at.offset, std::string(bind.name)});
        }
        return {};
    }

    struct Entry {
        std::uint64_t address;  // of the pointer it binds
        std::string name;
    };
    const Entry* at(std::uint64_t offset) const {
        auto found = entries_.find(offset);
        return found == entries_.end() ? nullptr : &found->second;
    }

  private:
    const Image& image_;
    std::map<std::uint64_t, Entry> entries_;
};

// The file bytes at an (unslid) address inside a section that holds code, or nothing.
ByteReader codeAt(const Image& image, std::uint64_t address, std::uint64_t length) {
    for (const Section& section : image.sections) {
        const Segment& segment = image.segments[section.segment];
        if ((segment.initialProtection & kProtExecute) == 0 || section.fileOffset == 0 ||
            address < section.address || address - section.address >= section.size) {
            continue;
        }
        std::uint64_t inside = address - section.address;
        if (length > section.size - inside) {
            return {};
        }
        return image.bytes.slice(section.fileOffset + inside, length);
    }
    return {};
}

// The lazy-bind offset a stub helper entry hands dyld_stub_binder, as Apple's linker and
// lld write the entry: on x86 `pushl $offset` (or `pushq`), then a jump to the helper's
// common part; on arm64 `ldr w16, 1f; b common; 1: .long offset`.
std::optional<std::uint64_t> pushedOffset(const Image& image, std::uint64_t entry) {
    constexpr std::uint8_t kPushImmediate32 = 0x68;
    constexpr std::uint32_t kLoadW16FromEightOn = 0x18000050;
    if (image.cpu == Cpu::arm64) {
        ByteReader code = codeAt(image, entry, 12);
        if (code.size() == 12 && code.le32(0) == kLoadW16FromEightOn) {
            return code.le32(8);
        }
        return std::nullopt;
    }
    ByteReader code = codeAt(image, entry, 5);
    if (code.size() == 5 && code.u8(0) == kPushImmediate32) {
        return code.le32(1);
    }
    return std::nullopt;
}

}  // namespace

Status checkLazyPointers(const Image& image) {
    if (!image.hasDyldInfo) {
        return {};  // classic lazy pointers are bound through the indirect symbol table
    }
    LazyEntries entries(image);
    if (Status done = decodeBindOpcodes(image, entries); !done.ok()) {
        return done;
    }
    unsigned width = image.pointerSize();
    for (const Section& section : image.sections) {
        if (section.type() != kSectionLazySymbolPointers) {
            continue;
        }
        for (std::uint64_t at = 0; at + width <= section.size; at += width) {
            std::uint64_t pointer = section.address + at;
            std::uint64_t fileAt = section.fileOffset + at;
            std::uint64_t start = width == 8 ? image.bytes.le64(fileAt) : image.bytes.le32(fileAt);
            std::string what = "its lazy pointer at " + hex(pointer);
            std::optional<std::uint64_t> offset = pushedOffset(image, start);
            if (!offset) {
                return Status::failed(what + " starts at " + hex(start) +
                                      ", where the loader finds no stub helper entry");
            }
            // doBindFastLazySymbol: "fast lazy bind offset out of range".
            if (*offset >= image.lazyBindOpcodes.size) {
                return Status::failed(what +
                                      " starts at a stub helper entry that hands dyld "
                                      "lazy-bind offset " +
                                      hex(*offset) + ", beyond the lazy bind information");
            }
            const LazyEntries::Entry* entry = entries.at(*offset);
            if (entry == nullptr) {
                return Status::failed(what +
                                      " starts at a stub helper entry that hands dyld lazy-bind "
                                      "offset " +
                                      hex(*offset) + ", where no lazy bind entry starts");
            }
            if (entry->address != pointer) {
                return Status::failed(
                    what +
                    " starts at a stub helper entry that hands dyld the lazy bind entry of " +
                    entry->name + ", the pointer at " + hex(entry->address) +
                    ": on the Mac the first call through it would call " + entry->name);
            }
        }
    }
    return {};
}

}  // namespace kestova::loader::macho
