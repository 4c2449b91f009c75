#include "CodeSignature.h"

#include <algorithm>
#include <cstring>

#include "Sha256.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

constexpr std::uint32_t kBlobIndexEntrySize = 8;
constexpr std::uint32_t kSuperBlobHeaderSize = 12;
constexpr std::uint32_t kVersionWithScatter = 0x20100;
constexpr std::uint32_t kVersionWithCodeLimit64 = 0x20300;
constexpr unsigned kSha256Size = 32;

struct Blob {
    std::uint32_t slot = 0;
    ByteReader bytes;
};

Status damaged(const std::string& detail) {
    return Status::failed("its code signature is damaged: " + detail);
}

// The blobs of the signature's superblob, each known to lie inside it.
Expected<std::vector<Blob>> readBlobs(const ByteReader& signature) {
    if (!signature.contains(0, kSuperBlobHeaderSize) || signature.be32(0) != kSuperBlobMagic) {
        return damaged("it does not begin with a signature superblob");
    }
    std::uint32_t length = signature.be32(4);
    std::uint32_t count = signature.be32(8);
    if (length > signature.size() || length < kSuperBlobHeaderSize) {
        return damaged("its length runs past its load command's");
    }
    ByteReader superBlob = signature.slice(0, length);
    if (!superBlob.contains(kSuperBlobHeaderSize, std::uint64_t{count} * kBlobIndexEntrySize)) {
        return damaged("its index runs past its end");
    }
    std::vector<Blob> blobs;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = kSuperBlobHeaderSize + std::uint64_t{i} * kBlobIndexEntrySize;
        std::uint32_t slot = superBlob.be32(entry);
        std::uint32_t offset = superBlob.be32(entry + 4);
        if (!superBlob.contains(offset, 8)) {
            return damaged("blob " + std::to_string(i) + " lies outside it");
        }
        std::uint32_t blobLength = superBlob.be32(offset + 4);
        if (blobLength < 8 || !superBlob.contains(offset, blobLength)) {
            return damaged("blob " + std::to_string(i) + " runs past its end");
        }
        blobs.push_back({slot, superBlob.slice(offset, blobLength)});
    }
    return blobs;
}

bool isCodeDirectorySlot(std::uint32_t slot) {
    return slot == kSlotCodeDirectory ||
           (slot >= kSlotAlternateCodeDirectories && slot < kSlotAlternateCodeDirectoryLimit);
}

bool matches(const std::uint8_t* bytes, std::uint64_t size, const ByteReader& expected) {
    Sha256Digest digest = sha256(bytes, static_cast<std::size_t>(size));
    return std::memcmp(digest.data(), expected.data(), kSha256Size) == 0;
}

class DirectoryCheck {
  public:
    DirectoryCheck(const Image& image, const ByteReader& directory, const std::vector<Blob>& blobs)
        : image_(image), directory_(directory), blobs_(blobs) {}

    Status run() {
        if (directory_.size() < kCodeDirectoryMinimumSize ||
            directory_.be32(0) != kCodeDirectoryMagic) {
            return damaged("its code directory is not one");
        }
        std::uint32_t version = directory_.be32(8);
        std::uint32_t hashOffset = directory_.be32(16);
        std::uint32_t specialSlots = directory_.be32(24);
        std::uint32_t codeSlots = directory_.be32(28);
        std::uint64_t codeLimit = directory_.be32(32);
        std::uint8_t hashSize = directory_.u8(36);
        std::uint8_t pageShift = directory_.u8(39);
        if (version >= kVersionWithScatter && directory_.contains(44, 4) &&
            directory_.be32(44) != 0) {
            return Status::failed(
                "its code signature hashes scattered pages, which the loader does not check");
        }
        if (version >= kVersionWithCodeLimit64 && directory_.contains(56, 8) &&
            directory_.be64(56) != 0) {
            codeLimit = directory_.be64(56);
        }
        if (hashSize != kSha256Size) {
            return damaged("its SHA-256 hashes are " + std::to_string(hashSize) + " bytes long");
        }
        if (pageShift != 0 && (pageShift < 9 || pageShift > 24)) {
            return damaged("its pages are 2^" + std::to_string(pageShift) + " bytes");
        }
        std::uint64_t signatureAt = image_.codeSignature->offset;
        if (codeLimit < signatureAt) {
            return Status::failed("its code signature leaves bytes " + std::to_string(codeLimit) +
                                  " to " + std::to_string(signatureAt - 1) +
                                  " of the image unsigned");
        }
        if (codeLimit > signatureAt) {
            return damaged("it claims to sign itself");
        }
        std::uint64_t pageSize =
            pageShift == 0 ? std::max<std::uint64_t>(codeLimit, 1) : std::uint64_t{1} << pageShift;
        std::uint64_t pages = (codeLimit + pageSize - 1) / pageSize;
        if (codeSlots != pages) {
            return damaged("it hashes " + std::to_string(codeSlots) + " pages of " +
                           std::to_string(pages));
        }
        if (hashOffset < std::uint64_t{specialSlots} * kSha256Size ||
            !directory_.contains(hashOffset, std::uint64_t{codeSlots} * kSha256Size)) {
            return damaged("its hashes lie outside its code directory");
        }
        if (Status done = specialSlotsMatch(hashOffset, specialSlots); !done.ok()) {
            return done;
        }
        return pagesMatch(hashOffset, pages, pageSize, codeLimit);
    }

  private:
    // The hashes of the signature's own blobs (requirements, entitlements): each present
    // blob must match its slot, and an empty slot must be all zero.
    Status specialSlotsMatch(std::uint32_t hashOffset, std::uint32_t specialSlots) {
        for (std::uint32_t slot : {kSlotRequirements, kSlotEntitlements, kSlotDerEntitlements}) {
            if (slot > specialSlots) {
                continue;
            }
            ByteReader expected = directory_.slice(hashOffset - slot * kSha256Size, kSha256Size);
            const Blob* blob = nullptr;
            for (const Blob& candidate : blobs_) {
                if (candidate.slot == slot) {
                    blob = &candidate;
                }
            }
            bool ok = blob != nullptr ? matches(blob->bytes.data(), blob->bytes.size(), expected)
                                      : std::all_of(expected.data(), expected.data() + kSha256Size,
                                                    [](std::uint8_t byte) { return byte == 0; });
            if (!ok) {
                return Status::failed("its code signature does not match its own special slot " +
                                      std::to_string(slot));
            }
        }
        return {};
    }

    Status pagesMatch(std::uint32_t hashOffset, std::uint64_t pages, std::uint64_t pageSize,
                      std::uint64_t codeLimit) {
        for (std::uint64_t page = 0; page < pages; ++page) {
            std::uint64_t start = page * pageSize;
            std::uint64_t size = std::min(pageSize, codeLimit - start);
            ByteReader expected = directory_.slice(hashOffset + page * kSha256Size, kSha256Size);
            if (!matches(image_.bytes.data() + start, size, expected)) {
                return Status::failed("its code signature does not match page " +
                                      std::to_string(page) + " (bytes " + std::to_string(start) +
                                      " to " + std::to_string(start + size - 1) +
                                      "): the image was changed after it was signed");
            }
        }
        return {};
    }

    const Image& image_;
    ByteReader directory_;
    const std::vector<Blob>& blobs_;
};

}  // namespace

Status verifyCodeSignature(const Image& image) {
    if (!image.codeSignature) {
        return Status::failed("is not signed");
    }
    ByteReader signature =
        image.bytes.slice(image.codeSignature->offset, image.codeSignature->size);
    Expected<std::vector<Blob>> read = readBlobs(signature);
    if (!read.ok()) {
        return read.status();
    }
    const std::vector<Blob>& blobs = read.value();
    // Of the code directories (one per hash type), the SHA-256 one.
    const Blob* directory = nullptr;
    bool anyDirectory = false;
    for (const Blob& blob : blobs) {
        if (!isCodeDirectorySlot(blob.slot)) {
            continue;
        }
        anyDirectory = true;
        if (blob.bytes.size() >= kCodeDirectoryMinimumSize &&
            blob.bytes.u8(37) == kHashTypeSha256) {
            directory = &blob;
            break;
        }
    }
    if (!anyDirectory) {
        return damaged("it holds no code directory");
    }
    if (directory == nullptr) {
        return Status::failed(
            "its code signature has no SHA-256 hashes, the only kind the loader checks");
    }
    return DirectoryCheck(image, directory->bytes, blobs).run();
}

}  // namespace kestova::loader::macho
