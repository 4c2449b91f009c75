#include "ImageLayout.h"

#include <algorithm>
#include <set>

#include "DyldPolicy.h"
#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

struct Interval {
    std::uint64_t start = 0, end = 0;
    bool overlaps(const Interval& other) const { return other.start < end && other.end > start; }
};

class LayoutCheck {
  public:
    explicit LayoutCheck(const Image& image) : image_(image), policy_(dyldPolicy(image)) {}

    Status run() {
        for (Status (LayoutCheck::*check)() :
             {&LayoutCheck::counts, &LayoutCheck::segmentsApart, &LayoutCheck::startOfFile,
              &LayoutCheck::linkeditSegment, &LayoutCheck::segmentPermissions,
              &LayoutCheck::segmentOrder, &LayoutCheck::linkeditTables,
              &LayoutCheck::imageLoaderTableOrder, &LayoutCheck::symbolGroups,
              &LayoutCheck::fixupEncodings, &LayoutCheck::requiredCommands}) {
            if (Status done = (this->*check)(); !done.ok()) {
                return done;
            }
        }
        return {};
    }

  private:
    // sniffLoadCommands, every release of ImageLoaderMachO: at most 255 segments that take
    // memory (it passes over the others) and 4095 libraries. Today's dyld has no such
    // limits; for arm64 they are the loader's own, a bound on its work.
    Status counts() {
        std::size_t mapped = static_cast<std::size_t>(
            std::count_if(image_.segments.begin(), image_.segments.end(),
                          [](const Segment& segment) { return segment.vmSize != 0; }));
        if (mapped > 255) {
            return Status::failed("has " + std::to_string(mapped) +
                                  " segments that take memory, more than the 255 dyld takes");
        }
        if (image_.libraries.size() > 4095) {
            return Status::failed("loads " + std::to_string(image_.libraries.size()) +
                                  " libraries, more than the 4095 dyld takes");
        }
        return {};
    }

    // Apart in memory (every release) and in the file (sniffLoadCommands, dyld-421 and
    // later; mach_o::Header::validSemanticsSegments).
    Status segmentsApart() {
        if (std::none_of(image_.segments.begin(), image_.segments.end(),
                         [](const Segment& segment) { return segment.vmSize > 0; })) {
            return Status::failed("has no segment to load");
        }
        // Segments that take neither memory nor file overlap nothing; the rest are few.
        std::vector<const Segment*> placed;
        for (const Segment& segment : image_.segments) {
            if (segment.vmSize != 0 || segment.fileSize != 0) {
                placed.push_back(&segment);
            }
        }
        for (const Segment* first : placed) {
            for (const Segment* second : placed) {
                if (first == second) {
                    continue;
                }
                const Segment& a = *first;
                const Segment& b = *second;
                if (Interval{a.vmAddress, a.vmAddress + a.vmSize}.overlaps(
                        {b.vmAddress, b.vmAddress + b.vmSize})) {
                    return Status::failed("segments " + a.name + " and " + b.name +
                                          " overlap in memory");
                }
                if (Interval{a.fileOffset, a.fileOffset + a.fileSize}.overlaps(
                        {b.fileOffset, b.fileOffset + b.fileSize})) {
                    return Status::failed("segments " + a.name + " and " + b.name +
                                          " overlap in the file");
                }
            }
        }
        return {};
    }

    // One segment maps the start of the file: readable, not writable, holding the header
    // and every load command, mapped r-x exactly (sniffLoadCommands, dyld-421 and later: "load
    // commands found in segment with wrong permissions"); today that is __TEXT, at file
    // offset 0 (mach_o::Header::validSemanticsSegments).
    Status startOfFile() {
        const Segment* start = nullptr;
        for (const Segment& segment : image_.segments) {
            if (segment.fileOffset == 0 && segment.fileSize != 0) {
                if (start != nullptr) {
                    return Status::failed("segments " + start->name + " and " + segment.name +
                                          " both map the start of the file");
                }
                start = &segment;
            }
        }
        if (start == nullptr) {
            return Status::failed("no segment maps its Mach-O header");
        }
        std::uint64_t commandsEnd = std::uint64_t{image_.headerSize} + image_.commandsSize;
        if (start->fileSize < commandsEnd || start->vmSize < commandsEnd) {
            return Status::failed("segment " + start->name +
                                  " maps the start of the file but not all of its load commands");
        }
        if (start->initialProtection != (kProtRead | kProtExecute)) {
            return Status::failed("segment " + start->name +
                                  ", which holds the load commands, is mapped " +
                                  protectionText(start->initialProtection) + "; dyld wants it r-x");
        }
        if (loadedByTodaysDyld(image_.cpu) && start->name != "__TEXT") {
            return Status::failed("segment " + start->name +
                                  " maps the start of the file; today's dyld wants __TEXT there");
        }
        return {};
    }

    // __LINKEDIT: there (sniffLoadCommands, dyld-421 and later), the last segment in the
    // file, and read-only for today's dyld when the SDK is 10.11 or later
    // (Header::validSegment, Policy::enforceReadOnlyLinkedit).
    Status linkeditSegment() {
        linkedit_ = image_.segmentNamed("__LINKEDIT");
        if (linkedit_ == nullptr) {
            return Status::failed("has no __LINKEDIT segment");
        }
        for (const Segment& segment : image_.segments) {
            if (segment.fileOffset > linkedit_->fileOffset) {
                return Status::failed("segment " + segment.name +
                                      " lies after __LINKEDIT in the file, which must be last");
            }
        }
        if (policy_.readOnlyLinkedit && linkedit_->initialProtection != kProtRead) {
            return Status::failed("its __LINKEDIT segment is mapped " +
                                  protectionText(linkedit_->initialProtection) +
                                  "; dyld wants it r--");
        }
        return {};
    }

    // Today's dyld, by the SDK: __TEXT r-x, __DATA and __DATA_CONST rw-, and __DATA_CONST
    // made read-only after the fixups (Header::validSegment); no two segments of one name
    // (Header::validSemanticsSegments).
    Status segmentPermissions() {
        std::set<std::string> names;
        for (const Segment& segment : image_.segments) {
            if (policy_.uniqueSegmentNames && !names.insert(segment.name).second) {
                return Status::failed("has two segments named " + segment.name);
            }
            std::string actual = protectionText(segment.initialProtection);
            if (policy_.textSegmentPermissions && segment.name == "__TEXT" &&
                segment.initialProtection != (kProtRead | kProtExecute)) {
                return Status::failed("its __TEXT segment is mapped " + actual +
                                      "; dyld wants it r-x");
            }
            bool data = segment.name == "__DATA" || segment.name == "__DATA_CONST";
            if (policy_.dataSegmentPermissions && data &&
                segment.initialProtection != (kProtRead | kProtWrite)) {
                return Status::failed("its " + segment.name + " segment is mapped " + actual +
                                      "; dyld wants it rw-");
            }
            if (policy_.dataSegmentPermissions && segment.name == "__DATA_CONST" &&
                (segment.flags & kSegmentReadOnlyAfterFixups) == 0) {
                return Status::failed(
                    "its __DATA_CONST segment is not marked to be made read-only after the "
                    "fixups (SG_READ_ONLY)");
            }
        }
        return {};
    }

    // Today's dyld, SDK 10.15 and later: segments in the file and in memory in the order of
    // their load commands (Header::validSemanticsSegments).
    Status segmentOrder() {
        if (!policy_.segmentOrder) {
            return {};
        }
        for (std::size_t i = 1; i < image_.segments.size(); ++i) {
            const Segment& before = image_.segments[i - 1];
            const Segment& segment = image_.segments[i];
            if ((segment.fileOffset < before.fileOffset && segment.fileSize != 0) ||
                segment.vmAddress < before.vmAddress) {
                return Status::failed("segment " + segment.name + " lies before segment " +
                                      before.name + ", whose load command comes first");
            }
        }
        return {};
    }

    // Every table inside the file and inside __LINKEDIT (every release), none overlapping
    // another, each at its alignment when the SDK says so (mach_o::Image::
    // validStructureLinkedit).
    Status linkeditTables() {
        std::vector<const Image::LinkeditTable*> present;
        for (const Image::LinkeditTable& table : image_.linkeditTables) {
            if (table.range.size == 0) {
                continue;
            }
            if (!image_.bytes.contains(table.range.offset, table.range.size)) {
                return Status::failed(
                    std::string("its ") + table.name + " (" + std::to_string(table.range.size) +
                    " bytes at " + std::to_string(table.range.offset) + ") lies outside the file");
            }
            if (!insideLinkedit(table.range)) {
                return Status::failed(std::string("its ") + table.name +
                                      " lies outside __LINKEDIT");
            }
            present.push_back(&table);
        }
        if (!loadedByTodaysDyld(image_.cpu)) {
            return {};
        }
        if (present.empty()) {
            return Status::failed("has no link-edit information at all");
        }
        std::stable_sort(present.begin(), present.end(), [](const auto* a, const auto* b) {
            return a->range.offset < b->range.offset;
        });
        for (std::size_t i = 0; i < present.size(); ++i) {
            const Image::LinkeditTable& table = *present[i];
            if (i > 0 &&
                table.range.offset < present[i - 1]->range.offset + present[i - 1]->range.size) {
                return Status::failed(std::string("its ") + present[i - 1]->name + " and " +
                                      table.name + " overlap in __LINKEDIT");
            }
            bool signature = std::string(table.name) == "code signature";
            bool enforced =
                signature ? policy_.codeSignatureAligned : policy_.linkeditContentAlignment;
            if (enforced && table.range.offset % table.alignment != 0) {
                return Status::failed(std::string("its ") + table.name + " starts at " +
                                      std::to_string(table.range.offset) + ", not on a " +
                                      std::to_string(table.alignment) + "-byte boundary");
            }
        }
        return {};
    }

    bool insideLinkedit(const FileRange& range) const {
        return range.offset >= linkedit_->fileOffset &&
               range.offset - linkedit_->fileOffset <= linkedit_->fileSize &&
               range.size <= linkedit_->fileSize - (range.offset - linkedit_->fileOffset);
    }

    // sniffLoadCommands, dyld-421 and later (its strict form): the dyld information in
    // the order rebases, binds, weak binds, lazy binds, exports, none overlapping the one
    // before; the symbol table, then the indirect symbol table, before the strings.
    Status imageLoaderTableOrder() {
        if (!loadedByImageLoader(image_.cpu)) {
            return {};
        }
        if (image_.hasDyldInfo) {
            struct Part {
                const char* name;
                FileRange range;
            };
            std::uint64_t after = linkedit_->fileOffset;
            const char* previous = "the start of __LINKEDIT";
            for (const Part& part : {Part{"rebase information", image_.rebaseOpcodes},
                                     Part{"bind information", image_.bindOpcodes},
                                     Part{"weak bind information", image_.weakBindOpcodes},
                                     Part{"lazy bind information", image_.lazyBindOpcodes},
                                     Part{"exports trie", image_.exportsTrie}}) {
                if (part.range.size == 0) {
                    continue;
                }
                if (part.range.offset < after) {
                    return Status::failed(std::string("its ") + part.name +
                                          " starts before the end of " + previous +
                                          ", which dyld wants first");
                }
                after = part.range.offset + part.range.size;
                previous = part.name;
            }
        }
        if (image_.hasSymbolTable) {
            const FileRange& symbols = image_.symbolTable;
            const FileRange& strings = image_.stringTable;
            if (symbols.offset + symbols.size > strings.offset) {
                return Status::failed("its symbol table runs into its string table");
            }
            if (image_.indirectSymbolCount != 0 &&
                image_.indirectSymbols.offset + image_.indirectSymbols.size > strings.offset) {
                return Status::failed("its indirect symbol table runs into its string table");
            }
        }
        return {};
    }

    // The groups of the dynamic symbol table inside the symbol table (every release);
    // today's dyld also wants them in order, one after the other, and together the whole
    // table (mach_o::Image::validStructureLinkedit).
    Status symbolGroups() {
        struct Group {
            const char* name;
            std::uint32_t first, count;
        };
        for (const Group& group :
             {Group{"local", image_.firstLocal, image_.localCount},
              Group{"defined external", image_.firstExternalDefined, image_.externalDefinedCount},
              Group{"undefined", image_.firstUndefined, image_.undefinedCount}}) {
            if (std::uint64_t{group.first} + group.count > image_.symbolCount) {
                return Status::failed(std::string("its ") + group.name +
                                      " symbols lie outside the symbol table");
            }
        }
        if (!loadedByTodaysDyld(image_.cpu) || !image_.hasDynamicSymbolTable) {
            return {};
        }
        if (image_.firstLocal != 0 || image_.firstExternalDefined != image_.localCount ||
            image_.firstUndefined != image_.firstExternalDefined + image_.externalDefinedCount ||
            std::uint64_t{image_.firstUndefined} + image_.undefinedCount != image_.symbolCount) {
            return Status::failed(
                "its dynamic symbol table does not split the symbol table into local, defined "
                "external and undefined symbols, in that order");
        }
        return {};
    }

    // Today's dyld, SDK 10.14 and later: dyld information or classic relocations, not
    // both (mach_o::Image::validStructureLinkedit). Otherwise dyld applies the dyld
    // information and passes over the relocations, as the loader does.
    Status fixupEncodings() {
        if (policy_.oneFixupEncoding && image_.hasDyldInfo &&
            (image_.localRelocationCount != 0 || image_.externalRelocationCount != 0)) {
            return Status::failed(
                "has both dyld information and classic relocations, of which dyld applies "
                "only the dyld information");
        }
        return {};
    }

    // sniffLoadCommands, dyld-421 and later: a symbol table or dyld information, and a
    // dynamic symbol table. Today's dyld, by the SDK: a UUID, a library to link with (at
    // least libSystem), none twice (Header::validSemanticsUUID, validSemanticsLinkedDylibs).
    Status requiredCommands() {
        if (loadedByImageLoader(image_.cpu)) {
            if (!image_.hasSymbolTable && !image_.hasDyldInfo) {
                return Status::failed("has neither a symbol table nor dyld information");
            }
            if (!image_.hasDynamicSymbolTable) {
                return Status::failed("has no dynamic symbol table (LC_DYSYMTAB)");
            }
        }
        if (policy_.hasUuid && !image_.hasUuid) {
            return Status::failed("has no UUID (LC_UUID)");
        }
        if (policy_.hasLinkedDylibs && image_.libraries.empty()) {
            return Status::failed("links with no library, not even libSystem");
        }
        if (policy_.noDuplicateDylibs) {
            std::set<std::string> seen;
            for (const Library& library : image_.libraries) {
                if (!seen.insert(library.installName).second) {
                    return Status::failed("loads " + library.installName + " twice");
                }
            }
        }
        return {};
    }

    const Image& image_;
    DyldPolicy policy_;
    const Segment* linkedit_ = nullptr;
};

}  // namespace

Status checkLayout(const Image& image) {
    return LayoutCheck(image).run();
}

}  // namespace kestova::loader::macho
