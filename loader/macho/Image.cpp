#include "Image.h"

#include <algorithm>

#include "DyldPolicy.h"
#include "Hex.h"
#include "ImageLayout.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

std::uint32_t Section::type() const {
    return flags & kSectionTypeMask;
}

bool Image::twoLevelNamespace() const {
    return (flags & kFlagTwoLevel) != 0;
}

const Segment* Image::segmentNamed(const std::string& name) const {
    for (const Segment& segment : segments) {
        if (segment.name == name) {
            return &segment;
        }
    }
    return nullptr;
}

std::string protectionText(std::uint32_t protection) {
    std::string text;
    text += (protection & kProtRead) != 0 ? 'r' : '-';
    text += (protection & kProtWrite) != 0 ? 'w' : '-';
    text += (protection & kProtExecute) != 0 ? 'x' : '-';
    return text;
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
    // Older i386 linkers' __IMPORT,__jump_table: five-byte stubs that dyld rewrites into
    // jumps as it binds them, in images without dyld information only
    // (ImageLoaderMachOClassic::initializeLazyStubs, bindIndirectSymbol).
    if (type == kSectionSymbolStubs && (flags & kSectionAttrSelfModifyingCode) != 0) {
        return "self-modifying import stubs, which dyld rewrites into jumps as it binds them "
               "and the loader does not";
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
        if (Status done = platform(); !done.ok()) {
            return done;
        }
        if (Status done = checkLayout(image_); !done.ok()) {
            return done;
        }
        if (Status done = placeInMemory(); !done.ok()) {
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
        image_.headerSize = headerSize_;
        image_.commandsSize = commandBytes_;
        if (!bytes_.contains(headerSize_, commandBytes_)) {
            return Status::failed("truncated: the load commands run past the end of the file");
        }
        // ImageLoaderMachO::sniffLoadCommands, dyld-421 to dyld-635 (macOS 10.12 to 10.14):
        // dyld reads at most 32 KiB of header and load commands.
        constexpr std::uint64_t kMaximumHeaderAndCommands = 32 * 1024;
        if (loadedByImageLoader(cpu_) &&
            headerSize_ + std::uint64_t{commandBytes_} > kMaximumHeaderAndCommands) {
            return Status::failed("its header and load commands take " +
                                  std::to_string(headerSize_ + std::uint64_t{commandBytes_}) +
                                  " bytes, more than the " +
                                  std::to_string(kMaximumHeaderAndCommands) +
                                  " dyld reads (macOS 10.12 to 10.14)");
        }
        // ImageLoaderMachO::sniffLoadCommands, dyld-421 and later.
        if (commandCount_ > commandBytes_ / kLoadCommandHeaderSize) {
            return Status::failed("its header lists " + std::to_string(commandCount_) +
                                  " load commands, more than its " + std::to_string(commandBytes_) +
                                  " bytes of them can hold");
        }
        return {};
    }

    Status loadCommands() {
        std::uint64_t at = headerSize_;
        std::uint64_t end = headerSize_ + std::uint64_t{commandBytes_};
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
            command_ = bytes_.slice(at, size);
            commandIndex_ = index;
            image_.commands.push_back(command);
            if (Status done = loadCommand(command); !done.ok()) {
                return done;
            }
            at += size;
        }
        return {};
    }

    // The commands of a fixed size must be that size exactly, as dyld-421 and later check
    // them (ImageLoaderMachO::sniffLoadCommands: "LC_SYMTAB size wrong" and the like).
    Status commandSizeIs(std::uint32_t size, const char* what) {
        if (command_.size() != size) {
            return Status::failed(std::string("its ") + what + " load command is " +
                                  std::to_string(command_.size()) + " bytes, not the " +
                                  std::to_string(size) + " it must be");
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
                return codeSignature();
            case kLcFunctionStarts:
                return linkeditData("function starts", "LC_FUNCTION_STARTS", true);
            case kLcDataInCode:
                return linkeditData("data in code", "LC_DATA_IN_CODE", false);
            case kLcSegmentSplitInfo:
                return linkeditData("shared cache info", "LC_SEGMENT_SPLIT_INFO", true);
            case kLcDylibCodeSignDrs:
                return linkeditData("code signing requirements", "LC_DYLIB_CODE_SIGN_DRS", false);
            case kLcLinkerOptimizationHint:
                return linkeditData("linker optimisation hints", "LC_LINKER_OPTIMIZATION_HINT",
                                    false);
            case kLcEncryptionInfo:
            case kLcEncryptionInfo64:
                return encryptionInfo(command == kLcEncryptionInfo64);
            case kLcUuid:
                return uuid();
            case kLcVersionMinMacosx:
                return versionMin();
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
        // ImageLoaderMachO::parseLoadCmds, every release: "unknown required load command".
        if ((command & kLoadCommandRequired) != 0 && command != kLcRpath) {
            return Status::failed("has a load command the loader does not know (" + hex(command) +
                                  "), marked as one the dynamic loader must understand");
        }
        return {};  // source version, linker options and the like: nothing for the loader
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
            segment.flags = command_.le32(68);
        } else {
            segment.vmAddress = command_.le32(24);
            segment.vmSize = command_.le32(28);
            segment.fileOffset = command_.le32(32);
            segment.fileSize = command_.le32(36);
            segment.maxProtection = command_.le32(40);
            segment.initialProtection = command_.le32(44);
            sectionCount = command_.le32(48);
            segment.flags = command_.le32(52);
        }
        std::string name = "segment " + segment.name;
        // sniffLoadCommands, dyld-421 and later: "LC_SEGMENT size wrong for number of
        // sections".
        if (std::uint64_t{sectionCount} * sectionSize != command_.size() - fixed) {
            return Status::failed(
                name + "'s load command is " + std::to_string(command_.size()) +
                " bytes, not the " +
                std::to_string(fixed + std::uint64_t{sectionCount} * sectionSize) + " its " +
                std::to_string(sectionCount) + " sections take");
        }
        if (Status done = checkSegment(segment, name); !done.ok()) {
            return done;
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

    // What dyld checks of one segment command by itself: sniffLoadCommands (dyld-421 to
    // dyld-635, its strict form) and mach_o::Header::validSegment (today).
    Status checkSegment(const Segment& segment, const std::string& name) {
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
        if (segment.initialProtection != 0 && (segment.initialProtection & kProtRead) == 0) {
            return Status::failed(name + " is mapped without being readable (" +
                                  protectionText(segment.initialProtection) + ")");
        }
        // dyld maps a segment of initial protection 0 with no access at all. From dyld-421
        // (10.12) it refuses one that has both file and memory sizes unless they are equal
        // ("unaccessable segment"); every release reads the link-edit tables through
        // __LINKEDIT's mapping, so an unreadable one crashes the load.
        if (segment.initialProtection == 0 && segment.fileSize != 0 && segment.vmSize != 0) {
            if (segment.fileSize != segment.vmSize) {
                return Status::failed(name + " is mapped with no access (---) yet takes " +
                                      std::to_string(segment.fileSize) + " bytes of the file and " +
                                      std::to_string(segment.vmSize) +
                                      " of memory, which dyld refuses");
            }
            if (segment.name == "__LINKEDIT") {
                return Status::failed(
                    "its __LINKEDIT segment is mapped with no access (---), and dyld reads the "
                    "link-edit tables there: the Mac crashes loading it");
            }
        }
        if ((segment.initialProtection & kProtExecute) != 0 && segment.vmSize != segment.fileSize) {
            return Status::failed(name + " is executable but takes more of memory (" +
                                  std::to_string(segment.vmSize) + " bytes) than of the file (" +
                                  std::to_string(segment.fileSize) + ")");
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
        if (segment.name == "__LINKEDIT") {
            if (image_.segmentNamed("__LINKEDIT") != nullptr) {
                return Status::failed("has two __LINKEDIT segments");
            }
            if (segment.fileOffset == 0) {
                return Status::failed(
                    "its __LINKEDIT segment starts at file offset 0, over the Mach-O header");
            }
        }
        return {};
    }

    Status section(const ByteReader& entry, std::size_t segmentIndex) {
        Segment& segment = image_.segments[segmentIndex];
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
        // sniffLoadCommands, dyld-421 and later: "section exceeds segment boundary".
        if (section.fileOffset != 0 && std::uint64_t{section.fileOffset} + section.size >
                                           segment.fileOffset + segment.fileSize) {
            return Status::failed(name + " runs past its segment's part of the file");
        }
        std::uint32_t type = section.type();
        std::string refused = refusedSectionKind(type, section.flags);
        if (!refused.empty()) {
            return Status::failed("has " + refused + " (" + name + ")");
        }
        segment.sectionAttributes |= section.flags & ~kSectionTypeMask;
        image_.sections.push_back(section);
        return {};
    }

    // A table of the link-edit data, which must lie in __LINKEDIT (checkLayout).
    void linkeditTable(const char* name, FileRange range, std::uint32_t alignment) {
        image_.linkeditTables.push_back({name, range, alignment});
    }

    Status symtab() {
        if (Status done = commandSizeIs(kSymtabCommandSize, "LC_SYMTAB"); !done.ok()) {
            return done;
        }
        if (image_.hasSymbolTable) {
            return Status::failed("has two symbol tables");
        }
        image_.hasSymbolTable = true;
        image_.symbolCount = command_.le32(12);
        std::uint32_t entrySize = wide_ ? kNlist64Size : kNlistSize;
        image_.symbolTable = {command_.le32(8), std::uint64_t{image_.symbolCount} * entrySize};
        image_.stringTable = {command_.le32(16), command_.le32(20)};
        linkeditTable("symbol table", image_.symbolTable, image_.pointerSize());
        linkeditTable("string table", image_.stringTable, 1);
        return {};
    }

    Status dysymtab() {
        if (Status done = commandSizeIs(kDysymtabCommandSize, "LC_DYSYMTAB"); !done.ok()) {
            return done;
        }
        if (image_.hasDynamicSymbolTable) {
            return Status::failed("has two dynamic symbol tables");
        }
        image_.hasDynamicSymbolTable = true;
        image_.firstLocal = command_.le32(8);
        image_.localCount = command_.le32(12);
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
        linkeditTable("indirect symbol table", image_.indirectSymbols, 4);
        linkeditTable("external relocations", image_.externalRelocations, image_.pointerSize());
        linkeditTable("local relocations", image_.localRelocations, image_.pointerSize());
        return {};
    }

    Status dyldInfo() {
        if (Status done = commandSizeIs(kDyldInfoCommandSize, "LC_DYLD_INFO"); !done.ok()) {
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
        std::uint32_t alignment = image_.pointerSize();
        linkeditTable("rebase information", image_.rebaseOpcodes, alignment);
        linkeditTable("bind information", image_.bindOpcodes, alignment);
        linkeditTable("weak bind information", image_.weakBindOpcodes, alignment);
        linkeditTable("lazy bind information", image_.lazyBindOpcodes, alignment);
        linkeditTable("exports trie", image_.exportsTrie, alignment);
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

    Status codeSignature() {
        if (Status done = commandSizeIs(kLinkeditDataCommandSize, "LC_CODE_SIGNATURE");
            !done.ok()) {
            return done;
        }
        if (image_.codeSignature) {
            return Status::failed("has two code signatures");
        }
        image_.codeSignature = FileRange{command_.le32(8), command_.le32(12)};
        linkeditTable("code signature", *image_.codeSignature, image_.pointerSize());
        return {};
    }

    // `exact`: a command today's dyld wants exactly its size.
    Status linkeditData(const char* what, const char* command, bool exact) {
        if (Status done = exact ? commandSize(kLinkeditDataCommandSize, command)
                                : commandAtLeast(kLinkeditDataCommandSize, command);
            !done.ok()) {
            return done;
        }
        linkeditTable(what, FileRange{command_.le32(8), command_.le32(12)}, image_.pointerSize());
        return {};
    }

    // Today's dyld wants more commands exactly their size than ImageLoaderMachO does
    // (mach_o::Header::validStructureLoadCommands); the older releases want them only
    // large enough to read.
    Status commandSize(std::uint32_t size, const char* what) {
        return loadedByTodaysDyld(cpu_) ? commandSizeIs(size, what) : commandAtLeast(size, what);
    }

    Status uuid() {
        if (Status done = commandSize(kUuidCommandSize, "LC_UUID"); !done.ok()) {
            return done;
        }
        // Header::validSemanticsUUID: "too many LC_UUID load commands".
        if (image_.hasUuid && loadedByTodaysDyld(cpu_)) {
            return Status::failed("has two UUIDs (LC_UUID)");
        }
        image_.hasUuid = true;
        return {};
    }

    Status versionMin() {
        if (Status done = commandSize(kVersionMinCommandSize, "LC_VERSION_MIN_MACOSX");
            !done.ok()) {
            return done;
        }
        // Header::forEachPlatformLoadCommand: an old command without an SDK was built
        // with the SDK of its minimum version.
        PackedVersion sdk = command_.le32(12);
        macosSdk_ = sdk != 0 ? sdk : command_.le32(8);
        firstMinimumOs(command_.le32(8));
        return {};
    }

    // The release an image is for is the minimum of its first version command, whatever
    // its platform (dyld-635.2 `src/ImageLoaderMachO.cpp` 1312-1334, minOSVersion).
    void firstMinimumOs(PackedVersion minimum) {
        if (!sawMinimumOs_) {
            sawMinimumOs_ = true;
            image_.minimumOs = minimum;
        }
    }

    Status buildVersion() {
        if (Status done = commandAtLeast(kBuildVersionCommandSize, "LC_BUILD_VERSION");
            !done.ok()) {
            return done;
        }
        std::uint64_t tools = command_.le32(20);
        if (loadedByTodaysDyld(cpu_) &&
            command_.size() != kBuildVersionCommandSize + tools * kBuildToolVersionSize) {
            return Status::failed(
                "its LC_BUILD_VERSION load command is " + std::to_string(command_.size()) +
                " bytes, not the " +
                std::to_string(kBuildVersionCommandSize + tools * kBuildToolVersionSize) + " its " +
                std::to_string(tools) + " tools take");
        }
        std::uint32_t platform = command_.le32(8);
        firstMinimumOs(command_.le32(12));
        if (platform == kPlatformMacos) {
            macosSdk_ = command_.le32(16);
        } else if (!otherPlatform_) {
            otherPlatform_ = platform;
            otherSdk_ = command_.le32(16);
        }
        return {};
    }

    // The platform and SDK dyld takes the image to be built for, from its platform load
    // commands. Today's dyld loads into a Mac program only what is built for macOS, alone
    // or together with Mac Catalyst ("zippered"), whose SDK then counts; an image naming
    // no platform counts as built for macOS 10.5 (x86) or 11.0 (arm64)
    // (Header::loadableIntoProcess, platformAndVersions, forEachPlatformLoadCommand).
    // No release of ImageLoaderMachO holds a bundle to its platform.
    Status platform() {
        bool catalyst = otherPlatform_ == kPlatformMacCatalyst;
        if (loadedByTodaysDyld(cpu_) && otherPlatform_) {
            if (!macosSdk_ && catalyst) {
                return Status::failed(
                    "is built for Mac Catalyst only (platform 6): macOS 11 and later load it "
                    "only into a Catalyst app, and X-Plane is a Mac program");
            }
            if (!catalyst) {
                return Status::failed("is built for platform " + std::to_string(*otherPlatform_) +
                                      (macosSdk_ ? " as well as" : ", not") + " for macOS (1)");
            }
        }
        if (macosSdk_) {
            image_.platform = kPlatformMacos;
            image_.sdk = *macosSdk_;
        } else if (otherPlatform_) {
            image_.platform = *otherPlatform_;
            image_.sdk = otherSdk_;
        } else if (loadedByTodaysDyld(cpu_)) {
            image_.platform = kPlatformMacos;
            image_.sdk =
                cpu_ == Cpu::arm64 ? PackedVersion{11 << 16} : PackedVersion{10 << 16 | 5 << 8};
        }
        return {};
    }

    Status encryptionInfo(bool wide) {
        std::uint32_t size = wide ? kEncryptionInfoCommand64Size : kEncryptionInfoCommandSize;
        if (Status done =
                commandSizeIs(size, wide ? "LC_ENCRYPTION_INFO_64" : "LC_ENCRYPTION_INFO");
            !done.ok()) {
            return done;
        }
        if (sawEncryption_) {
            return Status::failed("has two encryption commands");
        }
        sawEncryption_ = true;
        if (command_.le32(16) != 0) {
            return Status::failed("is encrypted, and only the Mac's own loader can decrypt it");
        }
        return {};
    }

    // Where the image lies in memory, once its segments are known to lie apart.
    Status placeInMemory() {
        bool first = true;
        std::uint64_t end = 0;
        for (const Segment& segment : image_.segments) {
            if (segment.fileOffset == 0 && segment.fileSize > 0) {
                image_.headerAddress = segment.vmAddress;
            }
            if (segment.vmSize == 0) {
                continue;
            }
            if (first || segment.vmAddress < image_.lowestAddress) {
                image_.lowestAddress = segment.vmAddress;
            }
            end = std::max(end, segment.vmAddress + segment.vmSize);
            first = false;
        }
        image_.span = end - image_.lowestAddress;
        if (image_.span > kMaximumImageSpan) {
            return Status::failed("takes " + std::to_string(image_.span) +
                                  " bytes of memory, more than the " +
                                  std::to_string(kMaximumImageSpan >> 20) + " MiB the loader maps");
        }
        return {};
    }

    ByteReader bytes_;
    Cpu cpu_;
    Image image_;

    bool wide_ = false;
    std::uint32_t headerSize_ = 0;
    std::uint32_t commandCount_ = 0;
    std::uint32_t commandBytes_ = 0;
    ByteReader command_;
    std::uint32_t commandIndex_ = 0;
    bool sawEncryption_ = false;
    bool sawMinimumOs_ = false;
    std::optional<PackedVersion> macosSdk_;
    std::optional<std::uint32_t> otherPlatform_;
    PackedVersion otherSdk_ = 0;
};

}  // namespace

Expected<Image> parseImage(const ByteReader& slice, Cpu cpu) {
    return Parser(slice, cpu).parse();
}

}  // namespace kestova::loader::macho
