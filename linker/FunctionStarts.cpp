#include "FunctionStarts.h"

#include <set>

#include "ByteWriter.h"

namespace kestova::linker {

Expected<std::vector<uint8_t>> encodeFunctionStarts(const ObjectFile& object,
                                                    const Layout& layout) {
    // With subsections via symbols every symbol in code starts an atom (a function), and
    // so does the start of each code section.
    std::set<uint32_t> starts;
    for (const InputSection& input : object.sections) {
        if (input.isCode() && !input.isDebug() && input.size != 0) {
            Expected<uint32_t> start = layout.bundleAddress(
                static_cast<uint32_t>(input.index), input.address, "section " + input.label());
            if (!start.ok()) {
                return start.status();
            }
            starts.insert(start.value());
        }
    }
    for (const InputSymbol& symbol : object.symbols) {
        if (!symbol.isDefined() || (symbol.desc & macho::kSymbolAltEntry) != 0) {
            continue;
        }
        const InputSection& input = object.sections[symbol.section - 1];
        if (input.isCode() && symbol.value < input.end()) {
            Expected<uint32_t> start =
                layout.bundleAddress(symbol.section, symbol.value, "symbol " + symbol.name);
            if (!start.ok()) {
                return start.status();
            }
            starts.insert(start.value());
        }
    }
    ByteWriter out;
    uint32_t previous = 0;  // the Mach-O header
    for (uint32_t start : starts) {
        if (start != previous) {
            out.uleb128(start - previous);
        }
        previous = start;
    }
    out.u8(0);
    out.padTo(4);
    return out.take();
}

}  // namespace kestova::linker
