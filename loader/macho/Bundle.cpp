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
#include "LazyPointers.h"
#include "OldReleases.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

// More than any plug-in needs, and a bound on what a load reads into memory.
constexpr std::uint64_t kMaximumFileSize = 512ull << 20;

Expected<std::vector<std::uint8_t>> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return Status::failed(std::string("cannot read it: ") + std::strerror(errno));
    }
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaximumFileSize) {
        return Status::failed("is larger than " + std::to_string(kMaximumFileSize >> 20) +
                              " MiB, more than any plug-in");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return Status::failed("cannot read it to its end");
    }
    return bytes;
}

Status decodeFixups(const Image& image, FixupSink& sink) {
    if (image.hasDyldInfo) {
        if (Status done = decodeRebaseOpcodes(image, sink); !done.ok()) {
            return done;
        }
        return decodeBindOpcodes(image, sink);
    }
    return decodeClassicRelocations(image, sink);
}

// Everything up to the mapping: the slice, its image, its signature and its imports. The
// image is kept in `image`, where the resolver refers to it.
Expected<std::unique_ptr<ImportResolver>> prepare(const ByteReader& file, Cpu cpu,
                                                  const Resolver& program, Image& image) {
    Expected<ByteReader> slice = selectSlice(file, cpu);
    if (!slice.ok()) {
        return slice.status();
    }
    Expected<Image> parsed = parseImage(slice.value(), cpu);
    if (!parsed.ok()) {
        return parsed.status();
    }
    image = std::move(parsed.value());
    if (Status done = checkOldReleaseCommands(image); !done.ok()) {
        return done;
    }
    if (Status done = checkExportOrder(image); !done.ok()) {
        return done;
    }
    // Apple silicon runs signed code only; elsewhere a signature, where there is one, must
    // match as well.
    if (cpu == Cpu::arm64 && !image.codeSignature) {
        return Status::failed("is not signed, and an Apple-silicon Mac runs no unsigned code");
    }
    if (image.codeSignature) {
        if (Status done = verifyCodeSignature(image); !done.ok()) {
            return done;
        }
    }
    auto imports = std::make_unique<ImportResolver>(image, program);
    if (Status done = imports->checkLibraries(); !done.ok()) {
        return done;
    }
    if (Status done = decodeFixups(image, *imports); !done.ok()) {
        return done;
    }
    if (Status done = imports->finish(); !done.ok()) {
        return done;
    }
    if (Status done = checkLazyPointers(image); !done.ok()) {
        return done;
    }
    return imports;
}

// The second pass over the fixups, writing them into the mapped image.
class FixupWriter : public FixupSink {
  public:
    FixupWriter(const Image& image, const ImageMapping& mapping, const ImportResolver& imports)
        : image_(image), mapping_(mapping), imports_(imports) {}

    Status rebase(const Rebase& rebase) override {
        std::uint8_t* place = mapping_.at(rebase.at);
        std::uint64_t unslid = rebase.setTo ? *rebase.setTo : load(place, rebase.kind);
        return store(place, rebase.kind, unslid + mapping_.slide());
    }

    Status bind(const Bind& bind) override {
        if (bind.source == BindSource::weakBindTable) {
            return {};  // the bundle's own definitions stand (see ImportResolver::bind)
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
        return store(place, bind.kind, value);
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

    Status store(std::uint8_t* place, FixupKind kind, std::uint64_t value) const {
        if (fixupWidth(image_, kind) == 8) {
            std::memcpy(place, &value, sizeof value);
            return {};
        }
        // 32-bit fields are in 32-bit images only, which load in a 32-bit host only:
        // there the arithmetic wraps as the CPU's does.
        if (sizeof(void*) != 4) {
            return Status::failed("a 32-bit fixup in a 64-bit host");
        }
        std::uint32_t narrow = static_cast<std::uint32_t>(value);
        std::memcpy(place, &narrow, sizeof narrow);
        return {};
    }

    const Image& image_;
    const ImageMapping& mapping_;
    const ImportResolver& imports_;
};

Status mapAndFix(const Image& image, const ImportResolver& imports, ImageMapping& mapping) {
    if (Status done = mapping.map(image); !done.ok()) {
        return done;
    }
    FixupWriter writer(image, mapping, imports);
    Status done = mapping.beginFixups();
    if (done.ok()) {
        done = decodeFixups(image, writer);
    }
    if (done.ok()) {
        done = mapping.endFixups();
    }
    if (!done.ok()) {
        mapping.unmap();
    }
    return done;
}

}  // namespace

struct Bundle::Loaded {
    std::vector<std::uint8_t> file;
    Image image;
    std::unique_ptr<ImportResolver> imports;
    ImageMapping mapping;
};

Expected<std::unique_ptr<Bundle>> Bundle::load(const std::string& path, const Resolver& imports) {
    Expected<std::vector<std::uint8_t>> read = readFile(path);
    if (!read.ok()) {
        return read.status();
    }
    auto loaded = std::make_unique<Loaded>();
    loaded->file = std::move(read.value());
    ByteReader file(loaded->file.data(), loaded->file.size());
    Expected<std::unique_ptr<ImportResolver>> resolved =
        prepare(file, hostCpu(), imports, loaded->image);
    if (!resolved.ok()) {
        return resolved.status();
    }
    loaded->imports = std::move(resolved.value());
    if (Status done = mapAndFix(loaded->image, *loaded->imports, loaded->mapping); !done.ok()) {
        return done;
    }
    std::unique_ptr<Bundle> bundle(new Bundle());
    bundle->loaded_ = std::move(loaded);
    return bundle;
}

Bundle::~Bundle() {
    unload();
}

Expected<void*> Bundle::function(std::string_view name) const {
    if (loaded_ == nullptr || !loaded_->mapping.mapped()) {
        return Status::failed("is unloaded");
    }
    const Image& image = loaded_->image;
    std::string machoName = "_" + std::string(name);
    Expected<std::optional<Export>> found = findExport(image, machoName);
    if (!found.ok()) {
        return found.status();
    }
    if (!found.value()) {
        return Status::failed("has no entry point " + std::string(name));
    }
    const Export& symbol = *found.value();
    // Only code may be called: an export elsewhere would crash the simulator instead.
    for (const Segment& segment : image.segments) {
        if (!symbol.absolute && symbol.address >= segment.vmAddress &&
            symbol.address - segment.vmAddress < segment.vmSize &&
            (segment.initialProtection & kProtExecute) != 0) {
            return static_cast<void*>(loaded_->mapping.at(symbol.address));
        }
    }
    return Status::failed("its entry point " + std::string(name) + " lies outside its code");
}

bool Bundle::unload() {
    if (loaded_ == nullptr) {
        return true;
    }
    bool gone = loaded_->mapping.unmap();
    loaded_.reset();
    return gone;
}

Expected<std::unique_ptr<loader::Library>> loadBundle(PluginFile& file, const Resolver& imports) {
    file.close();  // read whole, from its path
    Expected<std::unique_ptr<Bundle>> bundle = Bundle::load(file.path(), imports);
    if (!bundle.ok()) {
        return bundle.status();
    }
    return std::unique_ptr<loader::Library>(std::move(bundle.value()));
}

Status inspectBundle(const std::uint8_t* data, std::size_t size, Cpu cpu, const Resolver& imports) {
    Image image;
    Expected<std::unique_ptr<ImportResolver>> resolved =
        prepare(ByteReader(data, size), cpu, imports, image);
    if (!resolved.ok()) {
        return resolved.status();
    }
    if (cpu != hostCpu()) {
        return {};
    }
    ImageMapping mapping;
    if (Status done = mapAndFix(image, *resolved.value(), mapping); !done.ok()) {
        return done;
    }
    if (!mapping.unmap()) {
        return Status::failed(std::string("cannot unmap it: ") + std::strerror(errno));
    }
    return {};
}

}  // namespace kestova::loader::macho
