#include "CodeSignature.h"

#include <algorithm>
#include <cstring>

#include "MachOFormat.h"
#include "Sha256.h"

namespace kestova::host::macho {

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

bool damaged(std::string& why, const std::string& detail) {
    why = "its code signature is damaged: " + detail;
    return false;
}

// The blobs of the signature's superblob, each known to lie inside it.
bool readBlobs(const ByteReader& signature, std::vector<Blob>& blobs, std::string& why) {
    if (!signature.contains(0, kSuperBlobHeaderSize) || signature.be32(0) != kSuperBlobMagic) {
        return damaged(why, "it does not begin with a signature superblob");
    }
    std::uint32_t length = signature.be32(4);
    std::uint32_t count = signature.be32(8);
    if (length > signature.size() || length < kSuperBlobHeaderSize) {
        return damaged(why, "its length runs past its load command's");
    }
    ByteReader superBlob = signature.slice(0, length);
    if (!superBlob.contains(kSuperBlobHeaderSize, std::uint64_t{count} * kBlobIndexEntrySize)) {
        return damaged(why, "its index runs past its end");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = kSuperBlobHeaderSize + std::uint64_t{i} * kBlobIndexEntrySize;
        std::uint32_t slot = superBlob.be32(entry);
        std::uint32_t offset = superBlob.be32(entry + 4);
        if (!superBlob.contains(offset, 8)) {
            return damaged(why, "blob " + std::to_string(i) + " lies outside it");
        }
        std::uint32_t blobLength = superBlob.be32(offset + 4);
        if (blobLength < 8 || !superBlob.contains(offset, blobLength)) {
            return damaged(why, "blob " + std::to_string(i) + " runs past its end");
        }
        blobs.push_back({slot, superBlob.slice(offset, blobLength)});
    }
    return true;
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
    DirectoryCheck(const Image& image, const ByteReader& directory, const std::vector<Blob>& blobs,
                   std::string& why)
        : image_(image), directory_(directory), blobs_(blobs), why_(why) {}

    bool run() {
        if (directory_.size() < kCodeDirectoryMinimumSize ||
            directory_.be32(0) != kCodeDirectoryMagic) {
            return damaged(why_, "its code directory is not one");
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
            why_ = "its code signature hashes scattered pages, which the loader does not check";
            return false;
        }
        if (version >= kVersionWithCodeLimit64 && directory_.contains(56, 8) &&
            directory_.be64(56) != 0) {
            codeLimit = directory_.be64(56);
        }
        if (hashSize != kSha256Size) {
            return damaged(why_,
                           "its SHA-256 hashes are " + std::to_string(hashSize) + " bytes long");
        }
        if (pageShift != 0 && (pageShift < 9 || pageShift > 24)) {
            return damaged(why_, "its pages are 2^" + std::to_string(pageShift) + " bytes");
        }
        std::uint64_t signatureAt = image_.codeSignature->offset;
        if (codeLimit < signatureAt) {
            why_ = "its code signature leaves bytes " + std::to_string(codeLimit) + " to " +
                   std::to_string(signatureAt - 1) + " of the image unsigned";
            return false;
        }
        if (codeLimit > signatureAt) {
            return damaged(why_, "it claims to sign itself");
        }
        std::uint64_t pageSize =
            pageShift == 0 ? std::max<std::uint64_t>(codeLimit, 1) : std::uint64_t{1} << pageShift;
        std::uint64_t pages = (codeLimit + pageSize - 1) / pageSize;
        if (codeSlots != pages) {
            return damaged(why_, "it hashes " + std::to_string(codeSlots) + " pages of " +
                                     std::to_string(pages));
        }
        if (hashOffset < std::uint64_t{specialSlots} * kSha256Size ||
            !directory_.contains(hashOffset, std::uint64_t{codeSlots} * kSha256Size)) {
            return damaged(why_, "its hashes lie outside its code directory");
        }
        return specialSlotsMatch(hashOffset, specialSlots) &&
               pagesMatch(hashOffset, pages, pageSize, codeLimit);
    }

  private:
    // The hashes of the signature's own blobs (requirements, entitlements): each present
    // blob must match its slot, and an empty slot must be all zero.
    bool specialSlotsMatch(std::uint32_t hashOffset, std::uint32_t specialSlots) {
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
                why_ = "its code signature does not match its own special slot " +
                       std::to_string(slot);
                return false;
            }
        }
        return true;
    }

    bool pagesMatch(std::uint32_t hashOffset, std::uint64_t pages, std::uint64_t pageSize,
                    std::uint64_t codeLimit) {
        for (std::uint64_t page = 0; page < pages; ++page) {
            std::uint64_t start = page * pageSize;
            std::uint64_t size = std::min(pageSize, codeLimit - start);
            ByteReader expected = directory_.slice(hashOffset + page * kSha256Size, kSha256Size);
            if (!matches(image_.bytes.data() + start, size, expected)) {
                why_ = "its code signature does not match page " + std::to_string(page) +
                       " (bytes " + std::to_string(start) + " to " +
                       std::to_string(start + size - 1) +
                       "): the image was changed after it was signed";
                return false;
            }
        }
        return true;
    }

    const Image& image_;
    ByteReader directory_;
    const std::vector<Blob>& blobs_;
    std::string& why_;
};

}  // namespace

bool verifyCodeSignature(const Image& image, std::string& why) {
    if (!image.codeSignature) {
        why = "is not signed";
        return false;
    }
    ByteReader signature =
        image.bytes.slice(image.codeSignature->offset, image.codeSignature->size);
    std::vector<Blob> blobs;
    if (!readBlobs(signature, blobs, why)) {
        return false;
    }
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
        return damaged(why, "it holds no code directory");
    }
    if (directory == nullptr) {
        why = "its code signature has no SHA-256 hashes, the only kind the loader checks";
        return false;
    }
    return DirectoryCheck(image, directory->bytes, blobs, why).run();
}

}  // namespace kestova::host::macho
