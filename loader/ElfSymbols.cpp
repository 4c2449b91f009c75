#include "ElfSymbols.h"

#include <algorithm>
#include <vector>

#include "Hex.h"

namespace kestova::loader::elf {

namespace {

constexpr unsigned kIndirectFunction = 10;                    // STT_GNU_IFUNC
constexpr unsigned kLocal = 0;                                // STB_LOCAL
constexpr unsigned kDefault = 0, kInternal = 1, kHidden = 2;  // STV_*

constexpr std::uint64_t kNoWalk = UINT64_MAX;

const char* visibilityName(unsigned visibility) {
    return visibility == kInternal ? "internal" : visibility == kHidden ? "hidden" : "protected";
}

// One symbol table entry's fields (gABI "Symbol Table": Elf32_Sym and Elf64_Sym order
// them differently).
struct Symbol {
    std::uint64_t name, value, size;
    unsigned type, binding, visibility, section;
};

Symbol symbolAt(const Piece& table, std::uint64_t index, const Layout& layout) {
    std::uint64_t at = index * layout.symbolSize;
    bool wide = layout.bits == 64;
    unsigned info = static_cast<unsigned>(table.le(at + (wide ? 4 : 12), 1));
    return {table.u32(at),
            wide ? table.u64(at + 8) : table.u32(at + 4),
            wide ? table.u64(at + 16) : table.u32(at + 8),
            info & 0xf,
            info >> 4,
            static_cast<unsigned>(table.le(at + (wide ? 5 : 13), 1)) & 3,
            table.u16(at + (wide ? 6 : 14))};
}

std::string symbols(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " symbol" : " symbols");
}

// DT_HASH: the number of symbols, nchain, once every bucket and chain entry names one of
// them and no chain runs in a circle.
Expected<std::uint64_t> sysvHash(const Image& image, std::uint64_t at) {
    const std::string what = "hash table (DT_HASH)";
    Expected<Piece> header = image.table(at, 8, what);
    if (!header.ok()) {
        return header.status();
    }
    std::uint64_t buckets = header.value().u32(0), chains = header.value().u32(4);
    Expected<Piece> table = image.table(at, 8 + 4 * (buckets + chains),
                                        what + " of " + std::to_string(buckets) + " buckets and " +
                                            std::to_string(chains) + " chain entries");
    if (!table.ok()) {
        return table.status();
    }
    const Piece& words = table.value();
    auto bucket = [&](std::uint64_t i) { return std::uint64_t{words.u32(8 + 4 * i)}; };
    auto chain = [&](std::uint64_t i) { return std::uint64_t{words.u32(8 + 4 * (buckets + i))}; };
    for (std::uint64_t i = 0; i < buckets + chains; ++i) {
        std::uint64_t index = i < buckets ? bucket(i) : chain(i - buckets);
        if (index != 0 && index >= chains) {
            return damaged("its " + what + " names symbol " + std::to_string(index) +
                           ", past its " + symbols(chains));
        }
    }
    // Each entry is marked with the bucket whose walk reached it first: reaching one's own
    // mark again is a circle; another bucket's is a tail already seen to end.
    std::vector<std::uint64_t> walkedBy(chains, kNoWalk);
    for (std::uint64_t i = 0; i < buckets; ++i) {
        for (std::uint64_t symbol = bucket(i); symbol != 0; symbol = chain(symbol)) {
            if (walkedBy[symbol] == i) {
                return damaged("its " + what + " has a chain that runs in a circle, through " +
                               "symbol " + std::to_string(symbol));
            }
            if (walkedBy[symbol] != kNoWalk) {
                break;
            }
            walkedBy[symbol] = i;
        }
    }
    return chains;
}

// What a GNU hash table says of the symbols: how many there are, or, when it hashes none,
// only that there are at least `count`.
struct Hashed {
    std::uint64_t count;
    bool exact;
};

// DT_GNU_HASH, once its header, bloom words, buckets and chains are sound.
Expected<Hashed> gnuHash(const Image& image, std::uint64_t at) {
    const std::string what = "hash table (DT_GNU_HASH)";
    Expected<Piece> header = image.table(at, 16, what);
    if (!header.ok()) {
        return header.status();
    }
    std::uint64_t buckets = header.value().u32(0), first = header.value().u32(4);
    std::uint64_t bloomWords = header.value().u32(8);
    if (bloomWords == 0 || (bloomWords & (bloomWords - 1)) != 0) {
        return damaged("its " + what + " gives " + std::to_string(bloomWords) +
                       " bloom filter words, not a power of two");
    }
    std::uint64_t bucketsAt = 16 + bloomWords * image.layout().wordSize();
    Expected<Piece> table = image.table(at, bucketsAt + 4 * buckets,
                                        what + " of " + std::to_string(buckets) + " buckets");
    if (!table.ok()) {
        return table.status();
    }
    std::uint64_t last = 0;  // the highest symbol a bucket starts with
    for (std::uint64_t i = 0; i < buckets; ++i) {
        std::uint64_t symbol = table.value().u32(bucketsAt + 4 * i);
        if (symbol != 0 && symbol < first) {
            return damaged("its " + what + " starts a bucket at symbol " + std::to_string(symbol) +
                           ", below its first hashed symbol, " + std::to_string(first));
        }
        last = std::max(last, symbol);
    }
    if (last == 0) {
        return Hashed{first, false};
    }
    // The chain entries follow the buckets, one a symbol from `first` on; every bucket's
    // chain ends by the end of the one that starts last.
    std::uint64_t chainsAt = at + bucketsAt + 4 * buckets;
    const Segment* load = image.loadHolding(chainsAt, 0);
    std::uint64_t available = load == nullptr || chainsAt - load->vaddr > load->filesz
                                  ? 0
                                  : load->filesz - (chainsAt - load->vaddr);
    std::uint64_t from = 4 * (last - first);
    if (from < available) {
        std::optional<Piece> chains = image.fileBytes(chainsAt + from, available - from);
        for (std::uint64_t j = 0; chains && 4 * j + 4 <= chains->size(); ++j) {
            if ((chains->u32(4 * j) & 1) != 0) {
                return Hashed{last + j + 1, true};
            }
        }
    }
    return damaged("its " + what + " has a chain, from symbol " + std::to_string(last) +
                   ", that runs past the bytes its segment loads from the file");
}

// The number of symbols: DT_HASH's nchain, else the symbol table's section, else what
// DT_GNU_HASH implies, else as many as the table's segment holds from DT_SYMTAB on.
Expected<std::uint64_t> symbolCount(const Image& image) {
    std::optional<std::uint64_t> count;
    std::string source;
    if (std::optional<std::uint64_t> sysv = image.entry(DT_HASH)) {
        Expected<std::uint64_t> chains = sysvHash(image, *sysv);
        if (!chains.ok()) {
            return chains.status();
        }
        count = chains.value();
        source = "DT_HASH";
    }
    std::uint64_t table = *image.entry(DT_SYMTAB);
    const std::uint64_t entrySize = image.layout().symbolSize;
    for (const Image::SymbolSection& section : image.symbolSections) {
        if (!count && section.address == table && section.entrySize == entrySize) {
            count = section.size / entrySize;
            source = "its section headers";
        }
    }
    if (std::optional<std::uint64_t> gnu = image.entry(DT_GNU_HASH)) {
        Expected<Hashed> hashed = gnuHash(image, *gnu);
        if (!hashed.ok()) {
            return hashed.status();
        }
        if (count && hashed.value().count > *count) {
            return damaged("its hash table (DT_GNU_HASH) names " + symbols(hashed.value().count) +
                           ", where " + source + " gives " + std::to_string(*count));
        }
        if (!count && hashed.value().exact) {
            count = hashed.value().count;
        }
    }
    if (!count) {
        const Segment* load = image.loadHolding(table, 0);
        std::uint64_t into = load == nullptr ? 0 : table - load->vaddr;
        count = load == nullptr || into > load->filesz ? 0 : (load->filesz - into) / entrySize;
    }
    return *count;
}

}  // namespace

std::uint64_t SymbolTable::size(std::uint64_t index) const {
    return symbolAt(entries_, index, layout_).size;
}

bool SymbolTable::ownOrNone(std::uint64_t index) const {
    if (index == 0) {
        return true;
    }
    Symbol symbol = symbolAt(entries_, index, layout_);
    return symbol.binding == kLocal || symbol.visibility == kHidden ||
           symbol.visibility == kInternal || symbol.section != 0;
}

Expected<SymbolTable> checkSymbols(const Image& image) {
    Expected<std::uint64_t> count = symbolCount(image);
    if (!count.ok()) {
        return count.status();
    }
    const Layout& layout = image.layout();
    std::uint64_t stringsAt = *image.entry(DT_STRTAB), stringsSize = *image.entry(DT_STRSZ);
    if (stringsSize == 0) {
        return damaged("its string table (DT_STRTAB) is empty (DT_STRSZ 0)");
    }
    Expected<Piece> lastString =
        image.table(stringsAt + stringsSize - 1, 1, "string table (DT_STRTAB)");
    if (!lastString.ok()) {
        return lastString.status();
    }
    if (lastString.value().le(0, 1) != 0) {
        return damaged("its string table (DT_STRTAB) does not end with a NUL byte");
    }
    Expected<Piece> entries =
        image.table(*image.entry(DT_SYMTAB), count.value() * layout.symbolSize,
                    "symbol table (DT_SYMTAB) of " + symbols(count.value()));
    if (!entries.ok()) {
        return entries.status();
    }
    const Piece& table = entries.value();
    // Symbol 0 is the undefined one, never looked up.
    for (std::uint64_t i = 1; i < count.value(); ++i) {
        const Symbol symbol = symbolAt(table, i, layout);
        if (symbol.name >= stringsSize) {
            return damaged("its symbol " + std::to_string(i) + " has its name at offset " +
                           std::to_string(symbol.name) + ", past its string table of " +
                           std::to_string(stringsSize) + " bytes");
        }
        // The loader binds a reference to a local, hidden or protected symbol to the library
        // itself: undefined, that is address 0 of the library.
        bool local = symbol.binding == kLocal;
        if (symbol.section == 0 && (local || symbol.visibility != kDefault)) {
            return damaged("its symbol " + std::to_string(i) + " is undefined but " +
                           (local ? "local" : visibilityName(symbol.visibility)) +
                           ", which only a symbol the library defines may be");
        }
        if (!local && (symbol.visibility == kHidden || symbol.visibility == kInternal)) {
            return damaged("its symbol " + std::to_string(i) + " is " +
                           visibilityName(symbol.visibility) +
                           " but not local, which a shared library's may not be");
        }
        if (symbol.type == kIndirectFunction && symbol.section != 0 &&
            !image.inExecutable(symbol.value, 1)) {
            return damaged("its symbol " + std::to_string(i) +
                           ", an indirect function, has its resolver at " + hex(symbol.value) +
                           ", outside its executable segments");
        }
    }
    if (std::optional<std::uint64_t> versions = image.entry(DT_VERSYM)) {
        Expected<Piece> versionTable =
            image.table(*versions, 2 * count.value(),
                        "symbol versions (DT_VERSYM) of " + symbols(count.value()));
        if (!versionTable.ok()) {
            return versionTable.status();
        }
    }
    return SymbolTable(count.value(), std::move(entries.value()), layout);
}

}  // namespace kestova::loader::elf
