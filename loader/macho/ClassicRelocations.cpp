#include "ClassicRelocations.h"

#include "Hex.h"
#include "SymbolTable.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// A relocation's address counts from the first segment, or, in 64-bit images and in
// split-segment i386 ones, from the first segment that starts writable.
Expected<std::uint64_t> relocationBase(const Image& image) {
    bool fromWritable = image.pointerSize() == 8 || (image.flags & kFlagSplitSegments) != 0;
    for (const Segment& segment : image.segments) {
        if (!fromWritable || (segment.initialProtection & kProtWrite) != 0) {
            return segment.vmAddress;
        }
    }
    return Status::failed("has relocations but no writable segment for them");
}

// The segment and offset of the fixup at an (unslid) address.
Expected<Place> placeAtAddress(const Image& image, std::uint64_t address, FixupKind kind,
                               FixupUse use, const std::string& what) {
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const Segment& segment = image.segments[i];
        if (address >= segment.vmAddress && address - segment.vmAddress < segment.vmSize) {
            return placeFixup(image, i, address - segment.vmAddress, kind, use, what);
        }
    }
    return Status::failed(what + " lies outside every segment");
}

// The i386 relocation types by their names in <mach-o/reloc.h>.
std::string genericTypeName(unsigned type) {
    static const char* const kNames[] = {"GENERIC_RELOC_VANILLA",        "GENERIC_RELOC_PAIR",
                                         "GENERIC_RELOC_SECTDIFF",       "GENERIC_RELOC_PB_LA_PTR",
                                         "GENERIC_RELOC_LOCAL_SECTDIFF", "GENERIC_RELOC_TLV"};
    if (type < sizeof kNames / sizeof kNames[0]) {
        return std::to_string(type) + ", " + kNames[type];
    }
    return std::to_string(type);
}

bool inLazyPointerSection(const Image& image, std::uint64_t address) {
    for (const Section& section : image.sections) {
        if (section.type() == kSectionLazySymbolPointers && address >= section.address &&
            address - section.address < section.size) {
            return true;
        }
    }
    return false;
}

// The library a symbol's import names, by its library ordinal; flat lookup in an image
// without two-level namespace.
Expected<std::int64_t> libraryOfSymbol(const Image& image, const Symbol& symbol) {
    if (symbol.definedInSection() || symbol.absolute()) {
        return kBindSelf;
    }
    if (!image.twoLevelNamespace()) {
        return kBindFlatLookup;
    }
    std::uint32_t ordinal = libraryOrdinalOf(symbol.description);
    if (ordinal == kDynamicLookupOrdinal) {
        return kBindFlatLookup;
    }
    if (ordinal == kExecutableOrdinal) {
        return kBindMainExecutable;
    }
    if (ordinal == kSelfLibraryOrdinal) {
        return kBindSelf;
    }
    if (ordinal <= image.libraries.size()) {
        return std::int64_t{ordinal};
    }
    return Status::failed(std::string(symbol.name) + " is imported from library " +
                          std::to_string(ordinal) + ", but the image loads " +
                          std::to_string(image.libraries.size()));
}

class ClassicDecoder {
  public:
    ClassicDecoder(const Image& image, FixupSink& sink) : image_(image), sink_(sink) {}

    Status run() {
        if (image_.localRelocationCount + image_.externalRelocationCount > 0) {
            Expected<std::uint64_t> base = relocationBase(image_);
            if (!base.ok()) {
                return base.status();
            }
            base_ = base.value();
        }
        for (Status (ClassicDecoder::*pass)() :
             {&ClassicDecoder::preboundLazyPointers, &ClassicDecoder::localRelocations,
              &ClassicDecoder::localPointers, &ClassicDecoder::externalRelocations,
              &ClassicDecoder::symbolPointers}) {
            if (Status done = (this->*pass)(); !done.ok()) {
                return done;
            }
        }
        return {};
    }

  private:
    // Relocations are of the image's pointer width (length 2 is 4 bytes, 3 is 8).
    unsigned pointerLength() const { return image_.pointerSize() == 8 ? 3 : 2; }

    // ImageLoaderMachOClassic::rebase: of a plain entry, a pointer of the image's width of
    // type VANILLA (x86_64 and arm64: UNSIGNED), unless it names no section; of a scattered
    // one (i386 only), a pointer moved (VANILLA) or a prebound lazy pointer, which the
    // rebase passes over (PB_LA_PTR; see preboundLazyPointers); anything else is "unknown
    // local relocation type".
    Status localRelocations() {
        for (std::uint32_t i = 0; i < image_.localRelocationCount; ++i) {
            std::uint64_t at = image_.localRelocations.offset + std::uint64_t{i} * kRelocationSize;
            std::uint32_t first = image_.bytes.le32(at);
            std::uint32_t second = image_.bytes.le32(at + 4);
            std::string what = "local relocation " + std::to_string(i);
            Rebase rebase;
            rebase.kind = image_.pointerSize() == 8 ? FixupKind::pointer : FixupKind::absolute32;
            std::uint64_t address;
            if (isScattered(first)) {
                unsigned type = (first >> 24) & 0xf;
                if (Status done = checkScatteredLength(first, what); !done.ok()) {
                    return done;
                }
                if (type == kGenericRelocPreboundLazyPointer) {
                    continue;
                }
                if (type != kGenericRelocVanilla) {
                    return Status::failed(what + " is scattered of type " + genericTypeName(type) +
                                          ", which dyld does not apply to a linked image");
                }
                address = first & 0x00ffffff;
            } else {
                std::uint32_t symbolNumber = second & 0x00ffffff;
                bool pcRelative = ((second >> 24) & 0x1) != 0;
                unsigned length = (second >> 25) & 0x3;
                bool external = ((second >> 27) & 0x1) != 0;
                unsigned type = (second >> 28) & 0xf;
                if (symbolNumber == kRelocationAbsolute) {
                    continue;  // absolute: does not move with the image
                }
                if (length != pointerLength()) {
                    return Status::failed(what + " is of length " + std::to_string(length) +
                                          ", not a pointer's, which dyld refuses");
                }
                if (type != kGenericRelocVanilla) {
                    return Status::failed(
                        what + " is of type " +
                        (image_.pointerSize() == 4 ? genericTypeName(type) : std::to_string(type)) +
                        ", which dyld does not apply to a linked image");
                }
                if (external || pcRelative) {
                    return Status::failed(what + " is of a kind the loader does not apply");
                }
                // Signed: a relocation may lie before its base.
                address = static_cast<std::uint64_t>(static_cast<std::int32_t>(first));
            }
            Expected<Place> place =
                placeAtAddress(image_, base_ + address, rebase.kind, FixupUse::rebase, what);
            if (Status done = sink_.rebaseAt(rebase, place); !done.ok()) {
                return done;
            }
        }
        return {};
    }

    // Only 32-bit images have scattered relocations; in 64-bit ones the top bit is the
    // sign of the address.
    bool isScattered(std::uint32_t first) const {
        return image_.pointerSize() == 4 && (first & kRelocationScattered) != 0;
    }

    Status checkScatteredLength(std::uint32_t first, const std::string& what) const {
        unsigned length = (first >> 28) & 0x3;
        if (length != pointerLength()) {
            return Status::failed(what + " is scattered of length " + std::to_string(length) +
                                  ", not a pointer's, which dyld refuses");
        }
        return {};
    }

    // A prebound lazy pointer (GENERIC_RELOC_PB_LA_PTR) is set to its r_value, moved, only
    // in a prebound image (MH_PREBOUND), whose prebinding is of no use once the image has
    // moved, and before the rebase (ImageLoaderMachO::doRebase,
    // ImageLoaderMachOClassic::resetPreboundLazyPointers); in any other image dyld leaves
    // it as the file has it.
    Status preboundLazyPointers() {
        if ((image_.flags & kFlagPrebound) == 0) {
            return {};
        }
        for (std::uint32_t i = 0; i < image_.localRelocationCount; ++i) {
            std::uint64_t at = image_.localRelocations.offset + std::uint64_t{i} * kRelocationSize;
            std::uint32_t first = image_.bytes.le32(at);
            std::string what = "local relocation " + std::to_string(i);
            if (!isScattered(first) || ((first >> 24) & 0xf) != kGenericRelocPreboundLazyPointer) {
                continue;
            }
            if (Status done = checkScatteredLength(first, what); !done.ok()) {
                return done;
            }
            std::uint64_t address = base_ + (first & 0x00ffffff);
            // The loader's own: dyld writes wherever the entry says.
            if (!inLazyPointerSection(image_, address)) {
                return Status::failed(what + " sets a prebound lazy pointer at " + hex(address) +
                                      ", which lies in no lazy symbol pointer section");
            }
            Rebase rebase;
            rebase.kind = FixupKind::absolute32;
            rebase.setTo = image_.bytes.le32(at + 4);
            Expected<Place> place =
                placeAtAddress(image_, address, rebase.kind, FixupUse::rebase, what);
            if (Status done = sink_.rebaseAt(rebase, place); !done.ok()) {
                return done;
            }
        }
        return {};
    }

    Status externalRelocations() {
        for (std::uint32_t i = 0; i < image_.externalRelocationCount; ++i) {
            std::uint64_t at =
                image_.externalRelocations.offset + std::uint64_t{i} * kRelocationSize;
            std::uint32_t first = image_.bytes.le32(at);
            std::uint32_t second = image_.bytes.le32(at + 4);
            std::uint64_t address = static_cast<std::uint64_t>(static_cast<std::int32_t>(first));
            std::uint32_t symbolNumber = second & 0x00ffffff;
            bool pcRelative = ((second >> 24) & 0x1) != 0;
            unsigned length = (second >> 25) & 0x3;
            bool external = ((second >> 27) & 0x1) != 0;
            unsigned type = (second >> 28) & 0xf;
            std::string what = "external relocation " + std::to_string(i);
            bool scattered = image_.pointerSize() == 4 && (first & kRelocationScattered) != 0;
            if (scattered || !external || pcRelative || length != pointerLength() ||
                type != kGenericRelocVanilla) {
                return Status::failed(what + " is of a kind the loader does not apply");
            }
            Expected<Bind> made = bindTo(symbolNumber, BindSource::externalRelocation);
            if (!made.ok()) {
                return made.status();
            }
            Bind bind = made.value();
            bind.addsToContents = true;
            Expected<Place> place =
                placeAtAddress(image_, base_ + address, bind.kind, FixupUse::bind,
                               what + " (" + std::string(bind.name) + ")");
            if (Status done = sink_.bindAt(bind, place); !done.ok()) {
                return done;
            }
        }
        return {};
    }

    // A pointer bound to the symbol of this number, from the library its symbol names.
    Expected<Bind> bindTo(std::uint32_t symbolNumber, BindSource source) const {
        Expected<Symbol> read = readSymbol(image_, symbolNumber);
        if (!read.ok()) {
            return read.status();
        }
        const Symbol& symbol = read.value();
        Expected<std::int64_t> library = libraryOfSymbol(image_, symbol);
        if (!library.ok()) {
            return library.status();
        }
        Bind bind;
        bind.library = library.value();
        bind.kind = FixupKind::pointer;
        bind.name = symbol.name;
        bind.weakImport = (symbol.description & kSymbolWeakReference) != 0;
        bind.source = source;
        return bind;
    }

    static bool isPointerSection(const Section& section) {
        std::uint32_t type = section.type();
        return type == kSectionNonLazySymbolPointers || type == kSectionLazySymbolPointers ||
               type == kSectionLazyDylibSymbolPointers;
    }

    // Calls visit(section, slot index, indirect entry) for each slot of each symbol
    // pointer section, once its entries are known to lie in the indirect symbol table.
    template <typename Visit>
    Status forEachPointerSlot(Visit visit) {
        for (const Section& section : image_.sections) {
            if (!isPointerSection(section)) {
                continue;
            }
            std::string name = section.segmentName + "," + section.name;
            if (section.size % image_.pointerSize() != 0) {
                return Status::failed("its symbol pointer section " + name +
                                      " is not a whole number of pointers");
            }
            std::uint64_t slots = section.size / image_.pointerSize();
            if (section.reserved1 > image_.indirectSymbolCount ||
                slots > image_.indirectSymbolCount - section.reserved1) {
                return Status::failed(
                    "its symbol pointer section " + name +
                    " has more pointers than the indirect symbol table has entries for it");
            }
            for (std::uint64_t slot = 0; slot < slots; ++slot) {
                std::uint32_t entry = image_.bytes.le32(image_.indirectSymbols.offset +
                                                        (section.reserved1 + slot) * 4);
                if (Status done = visit(section, slot, entry); !done.ok()) {
                    return done;
                }
            }
        }
        return {};
    }

    // A non-lazy pointer to one of the image's own symbols moves with the image.
    Status localPointers() {
        return forEachPointerSlot([&](const Section& section, std::uint64_t slot,
                                      std::uint32_t entry) -> Status {
            if (section.type() != kSectionNonLazySymbolPointers || entry != kIndirectSymbolLocal) {
                return {};
            }
            Rebase rebase;
            Expected<Place> place =
                placeAtAddress(image_, section.address + slot * image_.pointerSize(),
                               FixupKind::pointer, FixupUse::rebase, "a local symbol pointer");
            return sink_.rebaseAt(rebase, place);
        });
    }

    Status symbolPointers() {
        return forEachPointerSlot(
            [&](const Section& section, std::uint64_t slot, std::uint32_t entry) -> Status {
                if ((entry & (kIndirectSymbolLocal | kIndirectSymbolAbsolute)) != 0) {
                    return {};  // the image's own, or absolute: moved above, or left as is
                }
                Expected<Bind> made = bindTo(entry, BindSource::indirectSymbol);
                if (!made.ok()) {
                    return made.status();
                }
                Bind bind = made.value();
                Expected<Place> place = placeAtAddress(
                    image_, section.address + slot * image_.pointerSize(), FixupKind::pointer,
                    FixupUse::bind, "the symbol pointer to " + std::string(bind.name));
                return sink_.bindAt(bind, place);
            });
    }

    const Image& image_;
    FixupSink& sink_;
    std::uint64_t base_ = 0;
};

}  // namespace

Status decodeClassicRelocations(const Image& image, FixupSink& sink) {
    return ClassicDecoder(image, sink).run();
}

}  // namespace kestova::loader::macho
