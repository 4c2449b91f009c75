#include "PeImports.h"

#include "Hex.h"
#include "Text.h"

namespace kestova::loader::pe {

namespace {

constexpr unsigned kDescriptorSize = 20;
constexpr unsigned kThunkSize = 8;  // PE32+
constexpr std::uint64_t kByOrdinal = std::uint64_t{1} << 63;

Status differ(const std::string& from, std::uint64_t entry) {
    return damaged("its import addresses" + from + " differ from its lookup table at entry " +
                   std::to_string(entry));
}

}  // namespace

Status checkImports(const Image& image, std::uint64_t directory, const ImportResolver& resolve) {
    for (std::uint64_t index = 0;; ++index) {
        std::uint64_t at = directory + index * kDescriptorSize;
        std::optional<Piece> descriptor = image.bytes(at, kDescriptorSize);
        if (!descriptor) {
            return damaged("its import table has no end (an entry of zeros) inside its sections");
        }
        std::uint64_t lookup = descriptor->u32(0), nameAt = descriptor->u32(12);
        std::uint64_t addresses = descriptor->u32(16);
        bool bound = descriptor->u32(4) != 0;  // TimeDateStamp: bound imports hold addresses
        if (lookup == 0 && nameAt == 0 && addresses == 0 && descriptor->u32(4) == 0 &&
            descriptor->u32(8) == 0) {
            return {};
        }
        std::optional<std::string> dll = image.text(nameAt);
        if (!dll) {
            return damaged("its import table's entry " + std::to_string(index) +
                           " names its DLL at " + hex(nameAt) + ", outside its sections");
        }
        const std::string from = " from " + excerpt(*dll);
        // The lookup table, or where there is none the address table, names the imports.
        std::uint64_t names = lookup != 0 ? lookup : addresses;
        for (std::uint64_t i = 0;; ++i) {
            std::optional<Piece> thunk = image.bytes(names + i * kThunkSize, kThunkSize);
            if (!thunk) {
                return damaged("its imports" + from + " run past its sections");
            }
            std::uint64_t entry = thunk->u64(0);
            std::optional<Piece> address = image.bytes(addresses + i * kThunkSize, kThunkSize);
            if (!address) {
                return damaged("its import addresses" + from + " lie outside its sections");
            }
            // Until an image is bound its address table is a copy of its lookup table, which
            // the loader overwrites with what it binds: anything else is a table out of place,
            // whose writes would land on what the loader has still to read.
            bool copied = lookup == 0 || bound || address->u64(0) == entry;
            if (entry == 0) {
                if (!copied) {
                    return differ(from, i);
                }
                break;
            }
            PeImport import{*dll, {}, std::nullopt};
            if ((entry & kByOrdinal) != 0) {
                import.ordinal = static_cast<unsigned>(entry & 0xffff);
            } else {
                std::optional<std::string> name = image.text((entry & 0x7fffffff) + 2);
                if (!name || !image.inSection(entry & 0x7fffffff, 2)) {
                    return damaged("its import " + std::to_string(i) + from + " is named at " +
                                   hex(entry & 0x7fffffff) + ", outside its sections");
                }
                import.name = *name;
            }
            if (!copied) {
                return differ(from, i);
            }
            if (Status bindable = resolve(import); !bindable.ok()) {
                return bindable;
            }
        }
    }
}

}  // namespace kestova::loader::pe
