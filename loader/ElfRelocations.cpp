#include "ElfRelocations.h"

#include "Hex.h"

namespace kestova::loader::elf {

namespace {

struct Table {
    Tag tag, sizeTag;
    std::optional<Tag> countTag;  // DT_RELACOUNT or DT_RELCOUNT
    bool withAddends;
    const char* name;
};

class Checker {
  public:
    Checker(const Image& image, const MachineRules& rules, const SymbolTable& symbols)
        : image_(image),
          rules_(rules),
          symbols_(symbols),
          layout_(image.layout()),
          textRelocations_(image.textRelocations()) {}

    Status check() {
        std::optional<std::uint64_t> pltKind = image_.entry(DT_PLTREL);
        const Table tables[] = {
            {DT_RELA, DT_RELASZ, DT_RELACOUNT, true, "relocations (DT_RELA)"},
            {DT_REL, DT_RELSZ, DT_RELCOUNT, false, "relocations (DT_REL)"},
            {DT_JMPREL, DT_PLTRELSZ, std::nullopt, pltKind == std::uint64_t{DT_RELA},
             "PLT relocations (DT_JMPREL)"},
        };
        for (const Table& table : tables) {
            bool applied = table.tag == DT_JMPREL ||
                           (table.withAddends ? rules_.appliesRela : rules_.appliesRel);
            // With DT_RELR, DT_RELA and DT_REL may be 0: no table (elf/dynamic-link.h 87-89).
            std::optional<std::uint64_t> at = image_.entry(table.tag);
            if (applied && at && *at != 0) {
                if (Status why = relocations(table, *at); !why.ok()) {
                    return why;
                }
            }
        }
        if (std::optional<std::uint64_t> at = image_.entry(DT_RELR)) {
            return relative(*at);
        }
        return {};
    }

  private:
    // The table's bytes, once it is known to hold whole entries the file gives.
    Expected<Piece> entries(const char* name, std::uint64_t at, std::uint64_t size,
                            unsigned entrySize) const {
        if (size % entrySize != 0) {
            return damaged("its " + std::string(name) + " are " + std::to_string(size) +
                           " bytes, not a whole number of " + std::to_string(entrySize) +
                           "-byte entries");
        }
        return image_.table(at, size, "table of " + std::string(name));
    }

    std::string where(const char* table, std::uint64_t index) const {
        return "relocation " + std::to_string(index) + " of its " + table;
    }

    // Whether the loader may write `width` bytes at `place`; `what` says which entry does.
    template <typename What>
    Status writes(const What& what, std::uint64_t place, std::uint64_t width) const {
        bool text = textRelocations_;
        if (text ? image_.inMemory(place, width) : image_.inWritable(place, width)) {
            return {};
        }
        return damaged(what() + " writes " + std::to_string(width) +
                       (width == 1 ? " byte at " : " bytes at ") + hex(place) + ", outside " +
                       (text ? "its loadable segments" : "its writable segments"));
    }

    Status relocations(const Table& table, std::uint64_t at) {
        const unsigned entrySize = table.withAddends ? layout_.relaSize : layout_.relSize;
        std::uint64_t size = *image_.entry(table.sizeTag);
        Expected<Piece> read = entries(table.name, at, size, entrySize);
        if (!read.ok()) {
            return read.status();
        }
        const Piece& bytes = read.value();
        const std::uint64_t count = size / entrySize;
        std::uint64_t relative = 0;
        if (table.countTag) {
            relative = image_.entry(*table.countTag).value_or(0);
            if (relative > count) {
                return damaged("its dynamic section counts " + std::to_string(relative) +
                               " relative relocations at the start of its " + table.name +
                               ", which hold " + std::to_string(count));
            }
        }
        const unsigned word = layout_.wordSize();
        const std::uint64_t typeMask = (std::uint64_t{1} << rules_.symbolShift) - 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto relocation = [&] { return where(table.name, i); };
            std::uint64_t place = elf::word(bytes, i * entrySize, layout_);
            std::uint64_t info = elf::word(bytes, i * entrySize + word, layout_);
            unsigned type = static_cast<unsigned>(info & typeMask);
            if (i < relative) {
                // Applied as relative, with no look at the symbol.
                if (!rules_.relative(type)) {
                    return damaged(where(table.name, i) + " is counted among the relative ones (" +
                                   (table.withAddends ? "DT_RELACOUNT" : "DT_RELCOUNT") +
                                   ") but is of type " + std::to_string(type));
                }
                if (Status why = writes(relocation, place, word); !why.ok()) {
                    return why;
                }
                continue;
            }
            std::uint64_t symbol = info >> rules_.symbolShift;
            std::optional<RelocationEffect> effect = rules_.effect(type);
            if (!effect) {
                return damaged(where(table.name, i) + " is of type " + std::to_string(type) +
                               ", which the " + rules_.name + " loader does not apply");
            }
            if (symbol >= symbols_.count()) {
                return damaged(where(table.name, i) + " names symbol " + std::to_string(symbol) +
                               ", past the " + std::to_string(symbols_.count()) +
                               " of its symbol table");
            }
            if (effect->threadLocal && !image_.threadLocalStorage() && symbols_.ownOrNone(symbol)) {
                return damaged(where(table.name, i) + " is a thread-local one (type " +
                               std::to_string(type) + ") of its own, but it has no " +
                               "thread-local storage (PT_TLS)");
            }
            std::uint64_t width = 0;
            switch (effect->kind) {
                case RelocationEffect::None:
                    continue;
                case RelocationEffect::Write:
                case RelocationEffect::Indirect:
                    width = effect->width;
                    break;
                case RelocationEffect::Copy:
                    width = symbols_.size(symbol);
                    break;
            }
            if (Status why = writes(relocation, place, width); !why.ok()) {
                return why;
            }
            if (effect->kind == RelocationEffect::Indirect) {
                std::optional<Piece> stored = image_.fileBytes(place, word);
                std::uint64_t resolver = table.withAddends
                                             ? elf::word(bytes, i * entrySize + 2 * word, layout_)
                                             : (stored ? elf::word(*stored, 0, layout_) : 0);
                if (!image_.inExecutable(resolver, 1)) {
                    return damaged(where(table.name, i) + " calls a resolver at " + hex(resolver) +
                                   ", outside its executable segments");
                }
            }
        }
        return {};
    }

    Status relative(std::uint64_t at) {
        const char* name = "relative relocations (DT_RELR)";
        const unsigned word = layout_.wordSize();
        std::uint64_t size = *image_.entry(DT_RELRSZ);
        Expected<Piece> read = entries(name, at, size, word);
        if (!read.ok()) {
            return read.status();
        }
        std::optional<std::uint64_t> next;  // the word after the last one relocated
        for (std::uint64_t i = 0; i < size / word; ++i) {
            std::uint64_t entry = elf::word(read.value(), i * word, layout_);
            auto what = [&] { return "entry " + std::to_string(i) + " of its " + name; };
            if ((entry & 1) == 0) {
                if (Status why = writes(what, entry, word); !why.ok()) {
                    return why;
                }
                next = entry + word;
                continue;
            }
            if (!next) {
                return damaged("its " + std::string(name) +
                               " begin with a bitmap, before any address");
            }
            for (unsigned bit = 1; bit < 8 * word; ++bit) {
                if ((entry >> bit & 1) != 0) {
                    if (Status why = writes(what, *next + (bit - 1) * word, word); !why.ok()) {
                        return why;
                    }
                }
            }
            *next += (8 * word - 1) * word;
        }
        return {};
    }

    const Image& image_;
    const MachineRules& rules_;
    const SymbolTable& symbols_;
    Layout layout_;
    bool textRelocations_;
};

}  // namespace

Status checkRelocations(const Image& image, const MachineRules& rules, const SymbolTable& symbols) {
    return Checker(image, rules, symbols).check();
}

}  // namespace kestova::loader::elf
