#include "Fixups.h"

namespace kestova::linker {

namespace {

struct Entry {
    bool scattered = false;
    uint32_t address = 0;
    uint32_t symbolOrSection = 0;
    uint32_t value = 0;  // scattered only
    bool pcRelative = false;
    uint32_t length = 0;  // log2 of the size
    bool external = false;
    uint8_t type = 0;
};

Entry decode(const RawRelocation& raw) {
    Entry entry;
    if (raw.word0 & macho::kRelocationScattered) {
        entry.scattered = true;
        entry.address = raw.word0 & 0xFFFFFF;
        entry.type = static_cast<uint8_t>((raw.word0 >> 24) & 0xF);
        entry.length = (raw.word0 >> 28) & 0x3;
        entry.pcRelative = ((raw.word0 >> 30) & 1) != 0;
        entry.value = raw.word1;
    } else {
        entry.address = raw.word0;
        entry.symbolOrSection = raw.word1 & 0xFFFFFF;
        entry.pcRelative = ((raw.word1 >> 24) & 1) != 0;
        entry.length = (raw.word1 >> 25) & 0x3;
        entry.external = ((raw.word1 >> 27) & 1) != 0;
        entry.type = static_cast<uint8_t>(raw.word1 >> 28);
    }
    return entry;
}

std::string typeName(uint8_t type) {
    switch (type) {
        case macho::kGenericRelocVanilla:
            return "GENERIC_RELOC_VANILLA";
        case macho::kGenericRelocPair:
            return "GENERIC_RELOC_PAIR";
        case macho::kGenericRelocSectionDifference:
            return "GENERIC_RELOC_SECTDIFF";
        case macho::kGenericRelocPreboundLazyPointer:
            return "GENERIC_RELOC_PB_LA_PTR";
        case macho::kGenericRelocLocalSectionDifference:
            return "GENERIC_RELOC_LOCAL_SECTDIFF";
        case macho::kGenericRelocThreadLocal:
            return "GENERIC_RELOC_TLV";
        default:
            return "relocation type " + std::to_string(type);
    }
}

}  // namespace

Expected<std::vector<Fixup>> readFixups(const ObjectFile& object, const InputSection& section) {
    std::vector<Fixup> fixups;
    const auto& raw = section.relocations;
    for (size_t i = 0; i < raw.size(); ++i) {
        Entry entry = decode(raw[i]);
        std::string where = "relocation " + std::to_string(i) + " of " + section.label() + " (at " +
                            hex(entry.address) + ")";
        auto unsupported = [&](const std::string& why) {
            return Status::failed(where + " is " + (entry.scattered ? "a scattered " : "a ") +
                                  typeName(entry.type) + ": " + why);
        };
        if (uint64_t{entry.address} + 4 > section.size) {
            return Status::failed(where + " lies outside its section (" + hex(section.size) +
                                  " bytes)");
        }
        if (entry.length != 2) {
            return unsupported("a field of " + std::to_string(1u << entry.length) +
                               " bytes; this linker handles fields of 4 only");
        }

        Fixup fixup;
        fixup.offset = entry.address;
        if (!entry.scattered && entry.type == macho::kGenericRelocVanilla) {
            if (!entry.pcRelative) {
                return unsupported(
                    "an absolute address, which would have to be rebased when the bundle "
                    "loads; this linker links position-independent code only (-fPIC)");
            }
            if (entry.external) {
                fixup.kind = FixupKind::BranchToSymbol;
                fixup.symbol = entry.symbolOrSection;
                Expected<const InputSymbol*> found = object.symbol(fixup.symbol, where);
                if (!found.ok()) {
                    return found.status();
                }
                const InputSymbol& symbol = *found.value();
                if (!symbol.isUndefined() && !symbol.isDefined()) {
                    return Status::failed(where + " branches to symbol " + symbol.name +
                                          ", which is neither defined in a section nor undefined");
                }
            } else {
                fixup.kind = FixupKind::BranchToSection;
                fixup.section = entry.symbolOrSection;
                if (Expected<const InputSection*> target = object.section(fixup.section, where);
                    !target.ok()) {
                    return target.status();
                }
            }
        } else if (entry.scattered && (entry.type == macho::kGenericRelocLocalSectionDifference ||
                                       entry.type == macho::kGenericRelocSectionDifference)) {
            if (entry.pcRelative) {
                return unsupported("pc-relative, which a difference never is");
            }
            if (i + 1 == raw.size()) {
                return Status::failed(where + " is not followed by its GENERIC_RELOC_PAIR");
            }
            Entry pair = decode(raw[i + 1]);
            if (!pair.scattered || pair.type != macho::kGenericRelocPair) {
                return Status::failed(where + " is followed by a " + typeName(pair.type) +
                                      ", not by its GENERIC_RELOC_PAIR");
            }
            ++i;
            fixup.kind = FixupKind::Difference;
            fixup.target = entry.value;
            fixup.base = pair.value;
        } else if (entry.type == macho::kGenericRelocPair) {
            return Status::failed(where +
                                  " is a GENERIC_RELOC_PAIR without a difference before it");
        } else if (entry.scattered && entry.type == macho::kGenericRelocVanilla) {
            return unsupported(
                "an absolute address past the symbol it belongs to, which would have to be "
                "rebased when the bundle loads; this linker links position-independent code "
                "only (-fPIC)");
        } else {
            return unsupported(
                "this linker handles only the branches and differences of "
                "position-independent code");
        }
        fixups.push_back(fixup);
    }
    return fixups;
}

}  // namespace kestova::linker
