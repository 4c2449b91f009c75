#include "PeFile.h"

#include <cstdint>

#include "Hex.h"
#include "PeExports.h"
#include "PeImage.h"

namespace kestova::loader {

namespace {

// winnt.h's values.
constexpr unsigned kMachineAmd64 = 0x8664, kMachineI386 = 0x14c, kMachineArm64 = 0xaa64;
constexpr unsigned kExecutableImage = 0x0002, kDll = 0x2000;  // IMAGE_FILE_*
constexpr unsigned kPe32 = 0x10b, kPe32Plus = 0x20b;
constexpr unsigned kExportTable = 0, kImportTable = 1;  // IMAGE_DIRECTORY_ENTRY_*
constexpr unsigned kCertificateTable = 4;               // IMAGE_DIRECTORY_ENTRY_SECURITY
constexpr unsigned kMaxSections = 96;
constexpr unsigned kMaxDirectories = 16;

constexpr unsigned kSignatureAt = 0x3c;
constexpr unsigned kFileHeaderSize = 20;
constexpr unsigned kOptionalFixedSize = 112;  // PE32+, up to NumberOfRvaAndSizes
constexpr unsigned kSectionHeaderSize = 40;
constexpr unsigned kSymbolSize = 18;

constexpr const char* kHostRuns = "; this host runs 64-bit Windows plug-ins";

const char* directoryName(unsigned index) {
    static const char* const kNames[kMaxDirectories] = {
        "export table",         "import table",       "resource table",
        "exception table",      "certificate table",  "base relocation table",
        "debug data",           "architecture data",  "global pointer",
        "thread-local storage", "load configuration", "bound import table",
        "import address table", "delay import table", "CLR runtime header",
        "reserved directory"};
    return kNames[index];
}

class Checker {
  public:
    Checker(FileBytes& file, const ImportResolver& resolve)
        : file_(file), resolve_(resolve), image_(file) {}

    Status check() {
        if (Status why = fileHeader(); !why.ok()) {
            return why;
        }
        if (Status why = optionalHeader(); !why.ok()) {
            return why;
        }
        if (Status why = sections(); !why.ok()) {
            return why;
        }
        if (Status why = directories(); !why.ok()) {
            return why;
        }
        if (Status why = symbols(); !why.ok()) {
            return why;
        }
        return tables();
    }

  private:
    Status fileHeader() {
        std::optional<Piece> stub = file_.read(0, kSignatureAt + 4);
        if (!stub) {
            return endsBefore(file_, "its MS-DOS header", kSignatureAt + 4, 0);
        }
        signatureAt_ = stub->u32(kSignatureAt);
        std::optional<Piece> header = file_.read(signatureAt_, 4 + kFileHeaderSize);
        if (!header) {
            return endsBefore(file_, "its PE header", 4 + kFileHeaderSize, signatureAt_);
        }
        if (header->u32(0) != 0x00004550) {  // "PE\0\0"
            return Status::failed(
                "is not a plug-in file (an MS-DOS program, or a damaged Windows file)");
        }
        unsigned machine = header->u16(4);
        if (machine == kMachineI386) {
            return Status::failed("is a 32-bit Windows plug-in" + std::string(kHostRuns));
        }
        if (machine != kMachineAmd64) {
            return Status::failed(std::string("is a Windows plug-in for ") +
                                  (machine == kMachineArm64 ? "ARM64" : "another processor") +
                                  kHostRuns + " for x86-64");
        }
        sectionCount_ = header->u16(6);
        symbolsAt_ = header->u32(12);
        symbolCount_ = header->u32(16);
        optionalSize_ = header->u16(20);
        unsigned characteristics = header->u16(22);
        if ((characteristics & kDll) == 0) {
            return Status::failed("is a Windows program, not a plug-in (a DLL)");
        }
        if ((characteristics & kExecutableImage) == 0) {
            return damaged(
                "its header does not mark it a valid image (IMAGE_FILE_EXECUTABLE_IMAGE)");
        }
        if (sectionCount_ == 0 || sectionCount_ > kMaxSections) {
            return damaged("it gives " + std::to_string(sectionCount_) +
                           " sections, where an image has 1 to " + std::to_string(kMaxSections));
        }
        return {};
    }

    std::uint64_t optionalAt() const { return std::uint64_t{signatureAt_} + 4 + kFileHeaderSize; }

    Status optionalHeader() {
        std::optional<Piece> optional = file_.read(optionalAt(), optionalSize_);
        if (!optional) {
            return endsBefore(file_, "its optional header", optionalSize_, optionalAt());
        }
        unsigned magic = optionalSize_ >= 2 ? optional->u16(0) : 0;
        if (magic != kPe32Plus) {
            return damaged(magic == kPe32
                               ? std::string("its optional header is PE32, where an x86-64 "
                                             "image's is PE32+")
                               : "its optional header's magic is " + std::to_string(magic) +
                                     ", neither PE32 nor PE32+");
        }
        directoryCount_ = optionalSize_ >= kOptionalFixedSize ? optional->u32(108) : 0;
        if (optionalSize_ < kOptionalFixedSize || directoryCount_ > kMaxDirectories ||
            optionalSize_ < kOptionalFixedSize + 8 * directoryCount_) {
            return damaged("its optional header of " + std::to_string(optionalSize_) +
                           " bytes cannot hold its fields and " + std::to_string(directoryCount_) +
                           " data directories");
        }
        imageSize_ = optional->u32(56);
        headersSize_ = optional->u32(60);
        optional_.emplace(std::move(*optional));
        return {};
    }

    Status sections() {
        std::uint64_t tableAt = optionalAt() + optionalSize_;
        std::uint64_t tableSize = std::uint64_t{sectionCount_} * kSectionHeaderSize;
        std::optional<Piece> table = file_.read(tableAt, tableSize);
        if (!table) {
            return endsBefore(file_, "its section table", tableSize, tableAt);
        }
        if (headersSize_ > file_.size()) {
            return endsBefore(file_, "its headers (SizeOfHeaders)", headersSize_, 0);
        }
        if (tableAt + tableSize > headersSize_) {
            return damaged("its headers (" + std::to_string(tableAt + tableSize) +
                           " bytes) do not fit in SizeOfHeaders (" + std::to_string(headersSize_) +
                           ")");
        }
        std::uint64_t lastAddress = 0;
        for (unsigned i = 0; i < sectionCount_; ++i) {
            std::uint64_t at = std::uint64_t{i} * kSectionHeaderSize;
            std::string name = "section " + std::to_string(i + 1);
            std::uint64_t virtualSize = table->u32(at + 8);
            std::uint64_t address = table->u32(at + 12);
            std::uint64_t rawSize = table->u32(at + 16);
            std::uint64_t rawAt = table->u32(at + 20);
            if (rawSize > 0 && !file_.holds(rawAt, rawSize)) {
                return endsBefore(file_, name + "'s raw data", rawSize, rawAt);
            }
            std::uint64_t span = virtualSize != 0 ? virtualSize : rawSize;
            if (address < lastAddress || address + span > imageSize_) {
                return damaged(name + " does not lie in ascending order inside the image of " +
                               std::to_string(imageSize_) + " bytes");
            }
            lastAddress = address + span;
            image_.sections.push_back({address, virtualSize, rawSize, rawAt, table->u32(at + 36)});
        }
        image_.imageSize = imageSize_;
        return {};
    }

    Status directories() {
        for (unsigned i = 0; i < directoryCount_; ++i) {
            std::uint64_t address = directoryAddress(i), size = directorySize(i);
            if (address == 0 && size == 0) {
                continue;
            }
            if (i == kCertificateTable) {
                if (!file_.holds(address, size)) {
                    return endsBefore(file_, "its certificate table", size, address);
                }
            } else if (address + size > imageSize_) {
                return damaged("its " + std::string(directoryName(i)) +
                               " lies outside its image of " + std::to_string(imageSize_) +
                               " bytes");
            }
        }
        return {};
    }

    Status symbols() {
        if (symbolsAt_ == 0) {
            return {};
        }
        // The symbols, then the string table, which begins with its own size.
        std::uint64_t symbolsSize = std::uint64_t{symbolCount_} * kSymbolSize;
        std::uint64_t stringsAt = symbolsAt_ + symbolsSize;
        std::optional<Piece> stringsSize = file_.read(stringsAt, 4);
        if (!stringsSize) {
            return endsBefore(file_, "its symbol and string tables", symbolsSize + 4, symbolsAt_);
        }
        if (!file_.holds(stringsAt, stringsSize->u32(0))) {
            return endsBefore(file_, "its string table", stringsSize->u32(0), stringsAt);
        }
        return {};
    }

    // A data directory's RVA and size; 0 for one past NumberOfRvaAndSizes.
    std::uint64_t directoryAddress(unsigned index) const {
        return index < directoryCount_ ? optional_->u32(kOptionalFixedSize + 8 * index) : 0;
    }
    std::uint64_t directorySize(unsigned index) const {
        return index < directoryCount_ ? optional_->u32(kOptionalFixedSize + 8 * index + 4) : 0;
    }

    // The tables inside the image that the loader reads: the exports, and the imports, each
    // put to the resolver; and the entry point it calls, if there is one ("Optional Header
    // Standard Fields": "For DLLs, an entry point is optional. When no entry point is
    // present, this field must be zero").
    Status tables() const {
        std::uint64_t entry = optional_->u32(16);
        const pe::Section* code = image_.sectionAt(entry);
        if (entry != 0 &&
            (code == nullptr || (code->characteristics & pe::kExecutableSection) == 0)) {
            return damaged("its entry point (AddressOfEntryPoint) " + hex(entry) +
                           " lies outside its code");
        }
        if (std::uint64_t exports = directoryAddress(kExportTable); exports != 0) {
            if (Status why = pe::checkExports(image_, exports, directorySize(kExportTable));
                !why.ok()) {
                return why;
            }
        }
        if (std::uint64_t imports = directoryAddress(kImportTable); imports != 0) {
            return pe::checkImports(image_, imports, resolve_);
        }
        return {};
    }

    FileBytes& file_;
    const ImportResolver& resolve_;
    pe::Image image_;
    std::uint32_t signatureAt_ = 0;
    unsigned sectionCount_ = 0, optionalSize_ = 0, directoryCount_ = 0;
    std::uint32_t symbolsAt_ = 0, symbolCount_ = 0;
    std::uint64_t imageSize_ = 0, headersSize_ = 0;
    std::optional<Piece> optional_;
};

}  // namespace

Status checkLoadablePe(FileBytes& file, const ImportResolver& resolve) {
    return Checker(file, resolve).check();
}

}  // namespace kestova::loader
