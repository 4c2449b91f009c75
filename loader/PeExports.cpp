#include "PeExports.h"

#include "Hex.h"

namespace kestova::loader::pe {

namespace {

constexpr unsigned kDirectorySize = 40;

}  // namespace

Status checkExports(const Image& image, std::uint64_t directory, std::uint64_t size) {
    std::optional<Piece> table = image.bytes(directory, kDirectorySize);
    if (!table) {
        return damaged("its export table lies outside its sections");
    }
    if (!image.text(table->u32(12))) {
        return damaged("its export table names its DLL at " + hex(table->u32(12)) +
                       ", outside its sections");
    }
    std::uint64_t functions = table->u32(20), names = table->u32(24);
    std::uint64_t addressesAt = table->u32(28), namesAt = table->u32(32);
    std::uint64_t ordinalsAt = table->u32(36);
    // An empty table may be anywhere, or nowhere.
    auto entries = [&image](std::uint64_t at, std::uint64_t length) {
        return length == 0 ? std::optional<Piece>(Piece({})) : image.bytes(at, length);
    };
    std::optional<Piece> addresses = entries(addressesAt, 4 * functions);
    std::optional<Piece> pointers = entries(namesAt, 4 * names);
    std::optional<Piece> ordinals = entries(ordinalsAt, 2 * names);
    if (!addresses || !pointers || !ordinals) {
        return damaged("its export table's " + std::to_string(functions) + " addresses and " +
                       std::to_string(names) + " names run outside its sections");
    }
    for (std::uint64_t i = 0; i < names; ++i) {
        std::uint64_t nameAt = pointers->u32(4 * i);
        if (!image.text(nameAt)) {
            return damaged("its export " + std::to_string(i) + " is named at " + hex(nameAt) +
                           ", outside its sections");
        }
        std::uint64_t ordinal = ordinals->u16(2 * i);
        if (ordinal >= functions) {
            return damaged("its export " + std::to_string(i) + " gives ordinal index " +
                           std::to_string(ordinal) + ", past its " + std::to_string(functions) +
                           " addresses");
        }
    }
    for (std::uint64_t i = 0; i < functions; ++i) {
        std::uint64_t address = addresses->u32(4 * i);
        bool forwarder = address >= directory && address - directory < size;
        if (address == 0 || (forwarder ? image.text(address).has_value()
                                       : address < image.imageSize && image.inMemory(address))) {
            continue;
        }
        return damaged(
            "its export address " + std::to_string(i) + " is " + hex(address) +
            (forwarder ? ", a forwarder that runs past its sections" : ", outside its sections"));
    }
    return {};
}

}  // namespace kestova::loader::pe
