#include "Image.h"

#include <algorithm>
#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::host::macho {

using namespace kestova::macho;

std::uint32_t Section::type() const {
    return flags & kSectionTypeMask;
}

bool Image::twoLevelNamespace() const {
    return (flags & kFlagTwoLevel) != 0;
}

std::uint64_t macPageSize(Cpu cpu) {
    return cpu == Cpu::arm64 ? kPageSizeArm64 : kPageSizeX86;
}

namespace {

std::string fileTypeName(std::uint32_t type) {
    switch (type) {
        case kFileTypeObject:
            return "an object file, not yet linked";
        case kFileTypeExecute:
            return "a program";
        case kFileTypeDylib:
            return "a dynamic library";
        default:
            return "of file type " + std::to_string(type);
    }
}

// Names the sections a bundle must not have, because the loader would have to run or set
// up something for them; empty for the others.
std::string refusedSectionKind(std::uint32_t type, std::uint32_t flags) {
    switch (type) {
        case kSectionModInitFuncPointers:
        case kSectionInitFuncOffsets:
            return "initialisers, which the loader does not run";
        case kSectionModTermFuncPointers:
            return "termination functions, which the loader does not run";
        case kSectionThreadLocalRegular:
        case kSectionThreadLocalZeroFill:
        case kSectionThreadLocalVariables:
        case kSectionThreadLocalVariablePointers:
        case kSectionThreadLocalInitFunctionPointers:
            return "thread-local variables, which the loader does not set up";
        default:
            break;
    }
    if (type == kSectionSymbolStubs && (flags & kSectionAttrSelfModifyingCode) != 0) {
        return "self-modifying import stubs, which the loader does not patch";
    }
    return {};
}

class Parser {
  public:
    Parser(const ByteReader& slice, Cpu cpu) : bytes_(slice), cpu_(cpu) {
        image_.cpu = cpu_;
        image_.bytes = bytes_;
    }

    // Once: the image is moved out.
    Expected<Image> parse() && {
        if (Status done = header(); !done.ok()) {
            return done;
        }
        if (Status done = loadCommands(); !done.ok()) {
            return done;
        }
        if (Status done = layout(); !done.ok()) {
            return done;
        }
        if (Status done = linkeditPlaces(); !done.ok()) {
            return done;
        }
        return std::move(image_);
    }

  private:
    Status header() {
        if (!bytes_.contains(0, 4)) {
            return Status::failed("truncated: the file is too short for a Mach-O header");
        }
        std::uint32_t magic = bytes_.le32(0);
        if (magic == kMachCigam || magic == kMachCigam64) {
            return Status::failed("a big-endian Mach-O file, for a PowerPC Mac");
        }
        if (magic != kMachMagic && magic != kMachMagic64) {
            return Status::failed("not a Mach-O file");
        }
        wide_ = magic == kMachMagic64;
        headerSize_ = wide_ ? kMachHeader64Size : kMachHeaderSize;
        if (!bytes_.contains(0, headerSize_)) {
            return Status::failed("truncated: the file ends inside its Mach-O header");
        }
        std::uint32_t type = bytes_.le32(4);
        std::uint32_t subtype = bytes_.le32(8);
        if (type != cpuType(cpu_)) {
            return Status::failed("wrong CPU type: " + cpuTypeName(type) + ", this host runs " +
                                  cpuName(cpu_));
        }
        if (wide_ != (pointerSize(cpu_) == 8)) {
            return Status::failed(std::string("a ") + (wide_ ? "64" : "32") +
                                  "-bit Mach-O header for " + cpuName(cpu_) + " code");
        }
        if (cpu_ == Cpu::arm64 && (subtype & kCpuSubtypeMask) == kCpuSubtypeArm64E) {
            return Status::failed(
                "arm64e code, which needs pointer authentication; this host runs arm64");
        }
        image_.fileType = bytes_.le32(12);
        if (image_.fileType != kFileTypeBundle) {
            return Status::failed("not a bundle: the file is " + fileTypeName(image_.fileType));
        }
        commandCount_ = bytes_.le32(16);
        commandBytes_ = bytes_.le32(20);
        image_.flags = bytes_.le32(24);
        if (!bytes_.contains(headerSize_, commandBytes_)) {
            return Status::failed("truncated: the load commands run past the end of the file");
        }
        return {};
    }

    Status loadCommands() {
        std::uint64_t at = headerSize_;
        std::uint64_t end = headerSize_ + std::uint64_t{commandBytes_};
        std::uint32_t alignment = wide_ ? 8 : 4;
        for (std::uint32_t index = 0; index < commandCount_; ++index) {
            if (end - at < kLoadCommandHeaderSize) {
                return Status::failed("load command " + std::to_string(index) +
                                      " lies past the end of the load commands");
            }
            std::uint32_t command = bytes_.le32(at);
            std::uint32_t size = bytes_.le32(at + 4);
            if (size < kLoadCommandHeaderSize || size > end - at) {
                return Status::failed("load command " + std::to_string(index) + " has a size (" +
                                      std::to_string(size) +
                                      " bytes) that does not fit the load commands");
            }
            if (size % alignment != 0) {
                return Status::failed("load command " + std::to_string(index) + " has a size (" +
                                      std::to_string(size) + " bytes) that is not a multiple of " +
                                      std::to_string(alignment));
            }
            command_ = bytes_.slice(at, size);
            commandIndex_ = index;
            if (Status done = loadCommand(command); !done.ok()) {
                return done;
            }
            at += size;
        }
        return {};
    }

    Status commandAtLeast(std::uint32_t size, const char* what) {
        if (command_.size() < size) {
            return Status::failed(std::string("its ") + what + " load command is too small (" +
                                  std::to_string(command_.size()) + " bytes)");
        }
        return {};
    }

    Status loadCommand(std::uint32_t command) {
        switch (command) {
            case kLcSegment:
            case kLcSegment64:
                return segment(command == kLcSegment64);
            case kLcSymtab:
                return symtab();
            case kLcDysymtab:
                return dysymtab();
            case kLcDyldInfo:
            case kLcDyldInfoOnly:
                return dyldInfo();
            case kLcLoadDylib:
            case kLcLoadWeakDylib:
            case kLcLoadUpwardDylib:
                return dylib(command == kLcLoadWeakDylib);
            case kLcCodeSignature:
                return linkeditData("code signature", &signature_);
            case kLcFunctionStarts:
            case kLcDataInCode:
            case kLcSegmentSplitInfo:
            case kLcDylibCodeSignDrs:
            case kLcLinkerOptimizationHint:
                return linkeditData("link-edit data", nullptr);
            case kLcEncryptionInfo:
            case kLcEncryptionInfo64:
                return encryptionInfo();
            case kLcRoutines:
            case kLcRoutines64:
                return Status::failed(
                    "has an initialiser (LC_ROUTINES), which the loader does not run");
            case kLcMain:
            case kLcUnixThread:
            case kLcThread:
                return Status::failed("has a program's entry point, which a bundle never has");
            case kLcReexportDylib:
                return Status::failed("re-exports a library, which a bundle never does");
            case kLcDyldChainedFixups:
                return Status::failed(
                    "its fixups are chained (LC_DYLD_CHAINED_FIXUPS), "
                    "which the loader does not apply");
            case kLcDyldExportsTrie:
                return Status::failed(
                    "its exports come with chained fixups (LC_DYLD_EXPORTS_TRIE), "
                    "which the loader does not apply");
            case kLcLazyLoadDylib:
                return Status::failed(
                    "loads a library lazily (LC_LAZY_LOAD_DYLIB), "
                    "which the loader does not do");
            case kLcBuildVersion:
                return buildVersion();
            case kLcVersionMinIphoneos:
            case kLcVersionMinTvos:
            case kLcVersionMinWatchos:
                return Status::failed("is built for iOS, tvOS or watchOS, not for the Mac");
            case kLcDyldEnvironment:
                return Status::failed(
                    "sets the dynamic loader's environment, which only a program "
                    "may do");
            default:
                break;
        }
        if ((command & kLoadCommandRequired) != 0 && command != kLcRpath) {
            return Status::failed("has a load command the loader does not know (" + hex(command) +
                                  "), marked as one the dynamic loader must understand");
        }
        return {};  // UUID, versions, and the like: nothing for the loader to do
    }

    Status segment(bool wide) {
        if (wide != wide_) {
            return Status::failed("mixes 32- and 64-bit segment commands");
        }
        std::uint32_t fixed = wide ? kSegmentCommand64Size : kSegmentCommandSize;
        std::uint32_t sectionSize = wide ? kSection64Size : kSectionSize;
        if (Status done = commandAtLeast(fixed, "segment"); !done.ok()) {
            return done;
        }
        Segment segment;
        segment.name = std::string(command_.fixedName(8, kNameFieldSize));
        std::uint32_t sectionCount;
        if (wide) {
            segment.vmAddress = command_.le64(24);
            segment.vmSize = command_.le64(32);
            segment.fileOffset = command_.le64(40);
            segment.fileSize = command_.le64(48);
            segment.maxProtection = command_.le32(56);
            segment.initialProtection = command_.le32(60);
            sectionCount = command_.le32(64);
        } else {
            segment.vmAddress = command_.le32(24);
            segment.vmSize = command_.le32(28);
            segment.fileOffset = command_.le32(32);
            segment.fileSize = command_.le32(36);
            segment.maxProtection = command_.le32(40);
            segment.initialProtection = command_.le32(44);
            sectionCount = command_.le32(48);
        }
        std::string name = "segment " + segment.name;
        if (std::uint64_t{sectionCount} * sectionSize > command_.size() - fixed) {
            return Status::failed(name + " lists " + std::to_string(sectionCount) +
                                  " sections, more than its load command holds");
        }
        if (!checkedAdd(segment.vmAddress, segment.vmSize)) {
            return Status::failed(name + " runs past the end of the address space");
        }
        if (segment.fileSize > segment.vmSize) {
            return Status::failed(name + " takes more of the file (" +
                                  std::to_string(segment.fileSize) + " bytes) than of memory (" +
                                  std::to_string(segment.vmSize) + ")");
        }
        if (!bytes_.contains(segment.fileOffset, segment.fileSize)) {
            return Status::failed(name + " (" + std::to_string(segment.fileSize) + " bytes at " +
                                  std::to_string(segment.fileOffset) + ") lies outside the file");
        }
        std::uint32_t known = kProtRead | kProtWrite | kProtExecute;
        if ((segment.maxProtection & ~known) != 0 || (segment.initialProtection & ~known) != 0) {
            return Status::failed(name + " asks for a memory protection that does not exist");
        }
        if ((segment.initialProtection & ~segment.maxProtection) != 0) {
            return Status::failed(name + " starts with a protection beyond its maximum");
        }
        std::uint64_t page = macPageSize(cpu_);
        if (segment.vmSize > 0 && segment.vmAddress % page != 0) {
            return Status::failed(name + " starts at " + hex(segment.vmAddress) + ", not on a " +
                                  std::to_string(page) + "-byte page");
        }
        if (segment.fileSize > 0 && segment.fileOffset % page != 0) {
            return Status::failed(name + " starts at file offset " +
                                  std::to_string(segment.fileOffset) + ", not on a " +
                                  std::to_string(page) + "-byte page");
        }
        std::size_t segmentIndex = image_.segments.size();
        image_.segments.push_back(segment);

        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            ByteReader entry = command_.slice(fixed + std::uint64_t{i} * sectionSize, sectionSize);
            if (Status done = section(entry, segmentIndex); !done.ok()) {
                return done;
            }
        }
        return {};
    }

    Status section(const ByteReader& entry, std::size_t segmentIndex) {
        const Segment& segment = image_.segments[segmentIndex];
        Section section;
        section.name = std::string(entry.fixedName(0, kNameFieldSize));
        section.segmentName = std::string(entry.fixedName(16, kNameFieldSize));
        section.segment = segmentIndex;
        if (wide_) {
            section.address = entry.le64(32);
            section.size = entry.le64(40);
            section.fileOffset = entry.le32(48);
            section.flags = entry.le32(64);
            section.reserved1 = entry.le32(68);
            section.reserved2 = entry.le32(72);
        } else {
            section.address = entry.le32(32);
            section.size = entry.le32(36);
            section.fileOffset = entry.le32(40);
            section.flags = entry.le32(56);
            section.reserved1 = entry.le32(60);
            section.reserved2 = entry.le32(64);
        }
        std::string name = "section " + section.segmentName + "," + section.name;
        if (section.segmentName != segment.name) {
            return Status::failed(name + " is listed in segment " + segment.name);
        }
        std::optional<std::uint64_t> end = checkedAdd(section.address, section.size);
        if (section.address < segment.vmAddress || !end ||
            *end > segment.vmAddress + segment.vmSize) {
            return Status::failed(name + " lies outside its segment");
        }
        std::uint32_t type = section.type();
        std::string refused = refusedSectionKind(type, section.flags);
        if (!refused.empty()) {
            return Status::failed("has " + refused + " (" + name + ")");
        }
        image_.sections.push_back(section);
        return {};
    }

    Status symtab() {
        if (Status done = commandAtLeast(kSymtabCommandSize, "symbol table"); !done.ok()) {
            return done;
        }
        if (sawSymtab_) {
            return Status::failed("has two symbol tables");
        }
        sawSymtab_ = true;
        image_.symbolCount = command_.le32(12);
        std::uint32_t entrySize = wide_ ? kNlist64Size : kNlistSize;
        image_.symbolTable = {command_.le32(8), std::uint64_t{image_.symbolCount} * entrySize};
        image_.stringTable = {command_.le32(16), command_.le32(20)};
        pending_.push_back({"symbol table", image_.symbolTable});
        pending_.push_back({"string table", image_.stringTable});
        return {};
    }

    Status dysymtab() {
        if (Status done = commandAtLeast(kDysymtabCommandSize, "dynamic symbol table");
            !done.ok()) {
            return done;
        }
        if (sawDysymtab_) {
            return Status::failed("has two dynamic symbol tables");
        }
        sawDysymtab_ = true;
        localSymbols_ = {command_.le32(8), command_.le32(12)};
        image_.firstExternalDefined = command_.le32(16);
        image_.externalDefinedCount = command_.le32(20);
        image_.firstUndefined = command_.le32(24);
        image_.undefinedCount = command_.le32(28);
        if (command_.le32(36) != 0 || command_.le32(44) != 0 || command_.le32(52) != 0) {
            return Status::failed(
                "its dynamic symbol table has a table of contents, module table or "
                "external references, which only old libraries have");
        }
        image_.indirectSymbolCount = command_.le32(60);
        image_.indirectSymbols = {command_.le32(56), std::uint64_t{image_.indirectSymbolCount} * 4};
        image_.externalRelocationCount = command_.le32(68);
        image_.externalRelocations = {
            command_.le32(64), std::uint64_t{image_.externalRelocationCount} * kRelocationSize};
        image_.localRelocationCount = command_.le32(76);
        image_.localRelocations = {command_.le32(72),
                                   std::uint64_t{image_.localRelocationCount} * kRelocationSize};
        pending_.push_back({"indirect symbol table", image_.indirectSymbols});
        pending_.push_back({"external relocations", image_.externalRelocations});
        pending_.push_back({"local relocations", image_.localRelocations});
        return {};
    }

    Status dyldInfo() {
        if (Status done = commandAtLeast(kDyldInfoCommandSize, "dyld information"); !done.ok()) {
            return done;
        }
        if (image_.hasDyldInfo) {
            return Status::failed("has two dyld information commands");
        }
        image_.hasDyldInfo = true;
        image_.rebaseOpcodes = {command_.le32(8), command_.le32(12)};
        image_.bindOpcodes = {command_.le32(16), command_.le32(20)};
        image_.weakBindOpcodes = {command_.le32(24), command_.le32(28)};
        image_.lazyBindOpcodes = {command_.le32(32), command_.le32(36)};
        image_.exportsTrie = {command_.le32(40), command_.le32(44)};
        pending_.push_back({"rebase information", image_.rebaseOpcodes});
        pending_.push_back({"bind information", image_.bindOpcodes});
        pending_.push_back({"weak bind information", image_.weakBindOpcodes});
        pending_.push_back({"lazy bind information", image_.lazyBindOpcodes});
        pending_.push_back({"exports trie", image_.exportsTrie});
        return {};
    }

    Status dylib(bool weak) {
        if (Status done = commandAtLeast(kDylibCommandSize, "library"); !done.ok()) {
            return done;
        }
        std::uint32_t nameOffset = command_.le32(8);
        std::optional<std::string_view> name;
        if (nameOffset >= kDylibCommandSize) {
            name = command_.cString(nameOffset);
        }
        if (!name) {
            return Status::failed("load command " + std::to_string(commandIndex_) +
                                  " names a library with a text that runs off the command");
        }
        image_.libraries.push_back({std::string(*name), weak});
        return {};
    }

    Status linkeditData(const char* what, bool* seen) {
        if (Status done = commandAtLeast(kLinkeditDataCommandSize, what); !done.ok()) {
            return done;
        }
        FileRange range{command_.le32(8), command_.le32(12)};
        if (seen != nullptr) {
            if (*seen) {
                return Status::failed(std::string("has two ") + what + "s");
            }
            *seen = true;
            image_.codeSignature = range;
        }
        pending_.push_back({what, range});
        return {};
    }

    Status buildVersion() {
        if (Status done = commandAtLeast(kBuildVersionCommandSize, "build version"); !done.ok()) {
            return done;
        }
        std::uint32_t platform = command_.le32(8);
        if (platform != kPlatformMacos && platform != kPlatformMacCatalyst) {
            return Status::failed("is built for platform " + std::to_string(platform) +
                                  ", not for the Mac (1)");
        }
        return {};
    }

    Status encryptionInfo() {
        if (Status done = commandAtLeast(kEncryptionInfoCommandSize, "encryption"); !done.ok()) {
            return done;
        }
        if (command_.le32(16) != 0) {
            return Status::failed("is encrypted, and only the Mac's own loader can decrypt it");
        }
        return {};
    }

    // The segments, once all are known: apart in memory, together not too large, and the
    // symbol groups of the dynamic symbol table inside the symbol table.
    Status layout() {
        std::vector<const Segment*> inMemory;
        for (const Segment& segment : image_.segments) {
            if (segment.vmSize > 0) {
                inMemory.push_back(&segment);
            }
        }
        if (inMemory.empty()) {
            return Status::failed("has no segment to load");
        }
        std::sort(inMemory.begin(), inMemory.end(),
                  [](const Segment* a, const Segment* b) { return a->vmAddress < b->vmAddress; });
        for (std::size_t i = 1; i < inMemory.size(); ++i) {
            const Segment& before = *inMemory[i - 1];
            if (before.vmAddress + before.vmSize > inMemory[i]->vmAddress) {
                return Status::failed("segments " + before.name + " and " + inMemory[i]->name +
                                      " overlap in memory");
            }
        }
        const Segment* header = nullptr;
        for (const Segment& segment : image_.segments) {
            if (segment.fileOffset == 0 && segment.fileSize > 0) {
                header = &segment;
            }
        }
        if (header == nullptr) {
            return Status::failed("no segment maps its Mach-O header");
        }
        image_.headerAddress = header->vmAddress;
        image_.lowestAddress = inMemory.front()->vmAddress;
        const Segment& last = *inMemory.back();
        image_.span = last.vmAddress + last.vmSize - image_.lowestAddress;
        if (image_.span > kMaximumImageSpan) {
            return Status::failed("takes " + std::to_string(image_.span) +
                                  " bytes of memory, more than the " +
                                  std::to_string(kMaximumImageSpan >> 20) + " MiB the loader maps");
        }

        struct Group {
            const char* name;
            std::uint32_t first, count;
        };
        for (const Group& group :
             {Group{"local", localSymbols_.first, localSymbols_.count},
              Group{"defined external", image_.firstExternalDefined, image_.externalDefinedCount},
              Group{"undefined", image_.firstUndefined, image_.undefinedCount}}) {
            if (std::uint64_t{group.first} + group.count > image_.symbolCount) {
                return Status::failed(std::string("its ") + group.name +
                                      " symbols lie outside the symbol table");
            }
        }
        return {};
    }

    // Every link-edit table lies in the file part of __LINKEDIT, as the Mac's loader
    // requires.
    Status linkeditPlaces() {
        const Segment* linkedit = nullptr;
        for (const Segment& segment : image_.segments) {
            if (segment.name == "__LINKEDIT") {
                linkedit = &segment;
            }
        }
        for (const PendingRange& table : pending_) {
            if (table.range.size == 0) {
                continue;
            }
            if (!bytes_.contains(table.range.offset, table.range.size)) {
                return Status::failed(
                    std::string("its ") + table.name + " (" + std::to_string(table.range.size) +
                    " bytes at " + std::to_string(table.range.offset) + ") lies outside the file");
            }
            if (linkedit == nullptr || table.range.offset < linkedit->fileOffset ||
                table.range.offset - linkedit->fileOffset > linkedit->fileSize ||
                table.range.size >
                    linkedit->fileSize - (table.range.offset - linkedit->fileOffset)) {
                return Status::failed(std::string("its ") + table.name +
                                      " lies outside __LINKEDIT");
            }
        }
        return {};
    }

    struct PendingRange {
        const char* name;
        FileRange range;
    };
    struct SymbolGroup {
        std::uint32_t first = 0, count = 0;
    };

    ByteReader bytes_;
    Cpu cpu_;
    Image image_;

    bool wide_ = false;
    std::uint32_t headerSize_ = 0;
    std::uint32_t commandCount_ = 0;
    std::uint32_t commandBytes_ = 0;
    ByteReader command_;
    std::uint32_t commandIndex_ = 0;
    bool sawSymtab_ = false;
    bool sawDysymtab_ = false;
    bool signature_ = false;
    SymbolGroup localSymbols_;
    std::vector<PendingRange> pending_;
};

}  // namespace

Expected<Image> parseImage(const ByteReader& slice, Cpu cpu) {
    return Parser(slice, cpu).parse();
}

}  // namespace kestova::host::macho
