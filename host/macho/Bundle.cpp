#include "Bundle.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "ClassicRelocations.h"
#include "CodeSignature.h"
#include "DyldInfo.h"
#include "Exports.h"
#include "FatFile.h"
#include "Image.h"
#include "ImageMapping.h"
#include "Imports.h"
#include "MachOFormat.h"

namespace kestova::host::macho {

namespace {

// More than any plug-in needs, and a bound on what a load reads into memory.
constexpr std::uint64_t kMaximumFileSize = 512ull << 20;

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        why = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaximumFileSize) {
        why = "is larger than " + std::to_string(kMaximumFileSize >> 20) +
              " MiB, more than any plug-in";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        why = "cannot read it to its end";
        return false;
    }
    return true;
}

bool decodeFixups(const Image& image, FixupSink& sink, std::string& why) {
    if (image.hasDyldInfo) {
        return decodeRebaseOpcodes(image, sink, why) && decodeBindOpcodes(image, sink, why);
    }
    return decodeClassicRelocations(image, sink, why);
}

// Everything up to the mapping: the slice, its image, its signature and its imports;
// null, with the reason, when any of it fails.
std::unique_ptr<ImportResolver> prepare(const ByteReader& file, Cpu cpu, Image& image,
                                        std::string& why) {
    Expected<ByteReader> slice = selectSlice(file, cpu);
    if (!slice.ok()) {
        why = slice.status().why();
        return nullptr;
    }
    Expected<Image> parsed = parseImage(slice.value(), cpu);
    if (!parsed.ok()) {
        why = parsed.status().why();
        return nullptr;
    }
    image = std::move(parsed.value());
    // Apple silicon runs signed code only; elsewhere a signature, where there is one, must
    // match as well.
    if (cpu == Cpu::arm64 && !image.codeSignature) {
        why = "is not signed, and an Apple-silicon Mac runs no unsigned code";
        return nullptr;
    }
    if (image.codeSignature) {
        Status verified = verifyCodeSignature(image);
        if (!verified.ok()) {
            why = verified.why();
            return nullptr;
        }
    }
    auto imports = std::make_unique<ImportResolver>(image);
    if (!imports->checkLibraries(why) || !decodeFixups(image, *imports, why) ||
        !imports->finish(why)) {
        return nullptr;
    }
    return imports;
}

// The second pass over the fixups, writing them into the mapped image.
class FixupWriter : public FixupSink {
  public:
    FixupWriter(const Image& image, const ImageMapping& mapping, const ImportResolver& imports)
        : image_(image), mapping_(mapping), imports_(imports) {}

    bool rebase(const Rebase& rebase, std::string& why) override {
        std::uint8_t* place = mapping_.at(rebase.at);
        return store(place, rebase.kind, load(place, rebase.kind) + mapping_.slide(), why);
    }

    bool bind(const Bind& bind, std::string& why) override {
        if (bind.source == BindSource::weakBindTable) {
            return true;  // the bundle's own definitions stand (see ImportResolver::bind)
        }
        const Resolution& resolution = imports_.resolution(bind);
        std::uint64_t value = resolution.value;
        if (resolution.kind == Resolution::Kind::image) {
            value += mapping_.slide();
        }
        std::uint8_t* place = mapping_.at(bind.at);
        value += static_cast<std::uint64_t>(bind.addend);
        if (bind.addsToContents) {
            value += load(place, bind.kind);
        }
        if (bind.kind == FixupKind::pcRelative32) {
            value -= reinterpret_cast<std::uintptr_t>(place) + 4;
        }
        return store(place, bind.kind, value, why);
    }

  private:
    std::uint64_t load(const std::uint8_t* place, FixupKind kind) const {
        if (fixupWidth(image_, kind) == 8) {
            std::uint64_t value;
            std::memcpy(&value, place, sizeof value);
            return value;
        }
        std::uint32_t value;
        std::memcpy(&value, place, sizeof value);
        return value;
    }

    bool store(std::uint8_t* place, FixupKind kind, std::uint64_t value, std::string& why) const {
        if (fixupWidth(image_, kind) == 8) {
            std::memcpy(place, &value, sizeof value);
            return true;
        }
        // 32-bit fields are in 32-bit images only, which load in a 32-bit host only:
        // there the arithmetic wraps as the CPU's does.
        if (sizeof(void*) != 4) {
            why = "a 32-bit fixup in a 64-bit host";
            return false;
        }
        std::uint32_t narrow = static_cast<std::uint32_t>(value);
        std::memcpy(place, &narrow, sizeof narrow);
        return true;
    }

    const Image& image_;
    const ImageMapping& mapping_;
    const ImportResolver& imports_;
};

bool mapAndFix(const Image& image, const ImportResolver& imports, ImageMapping& mapping,
               std::string& why) {
    if (Status mapped = mapping.map(image); !mapped.ok()) {
        why = mapped.why();
        return false;
    }
    FixupWriter writer(image, mapping, imports);
    if (!decodeFixups(image, writer, why)) {
        mapping.unmap();
        return false;
    }
    if (Status protectedNow = mapping.protect(); !protectedNow.ok()) {
        why = protectedNow.why();
        mapping.unmap();
        return false;
    }
    return true;
}

}  // namespace

bool looksLikeMachO(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::uint8_t start[4] = {};
    if (!file.read(reinterpret_cast<char*>(start), sizeof start)) {
        return false;
    }
    ByteReader bytes(start, sizeof start);
    std::uint32_t magic = bytes.le32(0);
    return isFatFile(bytes) || magic == kMachMagic || magic == kMachMagic64 ||
           magic == kMachCigam || magic == kMachCigam64;
}

struct Bundle::Loaded {
    std::vector<std::uint8_t> file;
    Image image;
    std::unique_ptr<ImportResolver> imports;
    ImageMapping mapping;
};

std::unique_ptr<Bundle> Bundle::load(const std::string& path, std::string& why) {
    auto loaded = std::make_unique<Loaded>();
    if (!readFile(path, loaded->file, why)) {
        return nullptr;
    }
    ByteReader file(loaded->file.data(), loaded->file.size());
    loaded->imports = prepare(file, hostCpu(), loaded->image, why);
    if (loaded->imports == nullptr ||
        !mapAndFix(loaded->image, *loaded->imports, loaded->mapping, why)) {
        return nullptr;
    }
    std::unique_ptr<Bundle> bundle(new Bundle());
    bundle->loaded_ = std::move(loaded);
    return bundle;
}

Bundle::~Bundle() {
    unload();
}

void* Bundle::function(std::string_view name, std::string& why) const {
    if (loaded_ == nullptr || !loaded_->mapping.mapped()) {
        why = "is unloaded";
        return nullptr;
    }
    const Image& image = loaded_->image;
    std::string machoName = "_" + std::string(name);
    Export symbol;
    switch (findExport(image, machoName, symbol, why)) {
        case Lookup::missing:
            why = "has no entry point " + std::string(name);
            return nullptr;
        case Lookup::unusable:
            return nullptr;
        case Lookup::found:
            break;
    }
    // Only code may be called: an export elsewhere would crash the simulator instead.
    for (const Segment& segment : image.segments) {
        if (!symbol.absolute && symbol.address >= segment.vmAddress &&
            symbol.address - segment.vmAddress < segment.vmSize &&
            (segment.initialProtection & kProtExecute) != 0) {
            return loaded_->mapping.at(symbol.address);
        }
    }
    why = "its entry point " + std::string(name) + " lies outside its code";
    return nullptr;
}

bool Bundle::unload() {
    if (loaded_ == nullptr) {
        return true;
    }
    bool gone = loaded_->mapping.unmap();
    loaded_.reset();
    return gone;
}

bool inspectBundle(const std::uint8_t* data, std::size_t size, Cpu cpu, std::string& why) {
    Image image;
    std::unique_ptr<ImportResolver> imports = prepare(ByteReader(data, size), cpu, image, why);
    if (imports == nullptr) {
        return false;
    }
    if (cpu != hostCpu()) {
        return true;
    }
    ImageMapping mapping;
    return mapAndFix(image, *imports, mapping, why) && mapping.unmap();
}

}  // namespace kestova::host::macho
