#include "SectionKinds.h"

namespace kestova::linker {

namespace {

std::string unsupported(const InputSection& input) {
    switch (input.type()) {
        case macho::kSectionModInitFuncPointers:
            return "holds static initialisers, which a plug-in must not have";
        case macho::kSectionModTermFuncPointers:
            return "holds static destructors, which a plug-in must not have";
        case macho::kSectionCoalesced:
            return "holds weak or inline definitions (a coalesced section), which this linker "
                   "does not merge";
        case macho::kSectionThreadLocalRegular:
        case macho::kSectionThreadLocalZeroFill:
        case macho::kSectionThreadLocalVariables:
            return "holds thread-local variables, which this linker does not handle";
        default:
            return "is of type " + std::to_string(input.type()) +
                   ", which the compiler does not emit for the plug-in and this linker does "
                   "not handle";
    }
}

Expected<SectionKind> classify(const InputSection& input) {
    std::string what = "section " + input.label();
    if (input.isDebug()) {
        if (input.segment == "__DWARF") {
            return SectionKind::Dropped;  // the bundle carries no debug information
        }
        return Status::failed(what +
                              " is marked as debug information outside __DWARF (unwind "
                              "tables?), which this linker does not carry over");
    }
    uint32_t type = input.type();
    if (type == macho::kSectionNonLazySymbolPointers) {
        if (input.segment != "__IMPORT" && input.segment != "__DATA") {
            return Status::failed(what + " holds pointers outside __IMPORT and __DATA");
        }
        return SectionKind::NonLazyPointers;
    }
    bool literals = type == macho::kSectionCStringLiterals ||
                    type == macho::kSection4ByteLiterals || type == macho::kSection8ByteLiterals ||
                    type == macho::kSection16ByteLiterals;
    if (type != macho::kSectionRegular && type != macho::kSectionZeroFill && !literals) {
        return Status::failed(what + " " + unsupported(input));
    }
    if (input.segment != "__TEXT" && input.segment != "__DATA") {
        return Status::failed(what + " is in segment " + input.segment +
                              "; this linker places only __TEXT and __DATA");
    }
    if (type == macho::kSectionZeroFill && input.segment != "__DATA") {
        return Status::failed(what + " is zero-filled outside __DATA");
    }
    if (!input.relocations.empty() && type != macho::kSectionRegular) {
        return Status::failed(what + " has relocations, which its kind of section cannot have");
    }
    return literals ? SectionKind::Literals : SectionKind::Whole;
}

}  // namespace

Expected<std::vector<SectionKind>> classifySections(const ObjectFile& object) {
    std::vector<SectionKind> kinds;
    for (const InputSection& input : object.sections) {
        Expected<SectionKind> kind = classify(input);
        if (!kind.ok()) {
            return kind.status();
        }
        kinds.push_back(kind.value());
    }
    return kinds;
}

}  // namespace kestova::linker
