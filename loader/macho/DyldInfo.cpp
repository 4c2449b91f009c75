#include "DyldInfo.h"

#include <cstdio>

#include "DyldPolicy.h"
#include "Hex.h"
#include "macho/MachOFormat.h"

namespace kestova::loader::macho {

using namespace kestova::macho;

namespace {

std::string opcodeText(std::uint8_t opcode) {
    char text[8];
    std::snprintf(text, sizeof text, "%#04x", opcode);
    return text;
}

// Counts one table's fixups against the bound for the image.
class FixupBudget {
  public:
    FixupBudget(const Image& image, const char* table)
        : left_(maximumFixupsPerTable(image)), table_(table) {}

    Status spend() {
        if (left_ == 0) {
            return Status::failed(std::string("its ") + table_ +
                                  " fixes more places than the image has");
        }
        --left_;
        return {};
    }

  private:
    std::uint64_t left_;
    const char* table_;
};

class RebaseDecoder {
  public:
    RebaseDecoder(const Image& image, FixupSink& sink)
        : image_(image),
          sink_(sink),
          stream_(image.bytes.slice(image.rebaseOpcodes.offset, image.rebaseOpcodes.size)),
          budget_(image, "rebase information") {}

    Status run() {
        const std::uint64_t pointer = image_.pointerSize();
        while (!stream_.atEnd()) {
            std::uint8_t byte = stream_.byte();
            std::uint8_t opcode = byte & kRebaseOpcodeMask;
            std::uint8_t immediate = byte & kRebaseImmediateMask;
            switch (opcode) {
                case kRebaseDone:
                    return {};
                case kRebaseSetTypeImm:
                    type_ = immediate;
                    break;
                case kRebaseSetSegmentAndOffsetUleb:
                    // ImageLoaderMachOCompressed::rebase, dyld-421 and later, checks the
                    // segment as it is set.
                    if (Status done =
                            chooseSegment(immediate, "its rebase information", FixupUse::rebase);
                        !done.ok()) {
                        return done;
                    }
                    offset_ = stream_.uleb();
                    break;
                case kRebaseAddAddrUleb:
                    // Unsigned arithmetic wraps, as the linker means it to: a large step
                    // is a step back. Where it lands is checked at the next rebase.
                    offset_ += stream_.uleb();
                    break;
                case kRebaseAddAddrImmScaled:
                    offset_ += immediate * pointer;
                    break;
                case kRebaseDoRebaseImmTimes:
                    if (Status done = repeat(immediate, 0); !done.ok()) {
                        return done;
                    }
                    break;
                case kRebaseDoRebaseUlebTimes: {
                    std::uint64_t count = stream_.uleb();
                    if (Status done = repeat(count, 0); !done.ok()) {
                        return done;
                    }
                    break;
                }
                case kRebaseDoRebaseAddAddrUleb: {
                    std::uint64_t step = stream_.uleb();
                    if (Status done = repeat(1, step); !done.ok()) {
                        return done;
                    }
                    break;
                }
                case kRebaseDoRebaseUlebTimesSkippingUleb: {
                    std::uint64_t count = stream_.uleb();
                    std::uint64_t skip = stream_.uleb();
                    if (Status done = repeat(count, skip); !done.ok()) {
                        return done;
                    }
                    break;
                }
                default:
                    return Status::failed("its rebase information has an unknown opcode " +
                                          opcodeText(byte));
            }
            if (stream_.failed()) {
                return Status::failed("its rebase information ends inside an opcode");
            }
        }
        return {};
    }

  private:
    Status repeat(std::uint64_t count, std::uint64_t skip) {
        if (stream_.failed()) {
            return Status::failed("its rebase information ends inside an opcode");
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            if (Status done = rebaseHere(); !done.ok()) {
                return done;
            }
            offset_ += skip + image_.pointerSize();
        }
        return {};
    }

    Status rebaseHere() {
        if (Status done = budget_.spend(); !done.ok()) {
            return done;
        }
        if (!segmentChosen_) {
            return Status::failed("its rebase information rebases before it names a segment");
        }
        Rebase rebase;
        switch (type_) {
            case kRebaseTypePointer:
                rebase.kind = FixupKind::pointer;
                break;
            case kRebaseTypeTextAbsolute32:
                // A 32-bit address moves with a 32-bit image only.
                if (image_.pointerSize() != 4) {
                    return Status::failed(
                        "its rebase information moves a 32-bit address in a 64-bit image");
                }
                rebase.kind = FixupKind::absolute32;
                break;
            default:
                return Status::failed("its rebase information has rebase type " +
                                      std::to_string(type_) +
                                      ", which the Mac's loader does not apply");
        }
        Expected<Place> place =
            placeFixup(image_, segment_, offset_, rebase.kind, FixupUse::rebase, "a rebase");
        return sink_.rebaseAt(rebase, place);
    }

    Status chooseSegment(std::uint8_t segment, const std::string& what, FixupUse use) {
        if (segment >= image_.segments.size()) {
            return Status::failed(what + " names segment " + std::to_string(segment) +
                                  ", but the image has " + std::to_string(image_.segments.size()));
        }
        segment_ = segment;
        segmentChosen_ = true;
        return checkWritable(image_, segment, use, what);
    }

    const Image& image_;
    FixupSink& sink_;
    StreamCursor stream_;
    FixupBudget budget_;
    std::uint8_t type_ = 0;
    std::uint64_t segment_ = 0;
    std::uint64_t offset_ = 0;
    bool segmentChosen_ = false;
};

class BindDecoder {
  public:
    BindDecoder(const Image& image, FixupSink& sink, BindSource source)
        : image_(image),
          sink_(sink),
          source_(source),
          table_(tableName(source)),
          stream_(image.bytes.slice(range(image, source).offset, range(image, source).size)),
          budget_(image, table_) {
        reset();
    }

    Status run() {
        const std::uint64_t pointer = image_.pointerSize();
        while (!stream_.atEnd()) {
            std::uint8_t byte = stream_.byte();
            std::uint8_t opcode = byte & kBindOpcodeMask;
            std::uint8_t immediate = byte & kBindImmediateMask;
            switch (opcode) {
                case kBindDone:
                    // The lazy binds are separate entries, each ending with DONE, each
                    // decoded afresh when its stub is first called.
                    if (source_ != BindSource::lazyBindTable) {
                        return {};
                    }
                    reset();
                    break;
                case kBindSetDylibOrdinalImm:
                    library_ = immediate;
                    librarySet_ = true;
                    break;
                case kBindSetDylibOrdinalUleb: {
                    std::uint64_t ordinal = stream_.uleb();
                    if (ordinal > image_.libraries.size()) {
                        ordinal = image_.libraries.size() + 1;  // reported at the bind
                    }
                    library_ = static_cast<std::int64_t>(ordinal);
                    librarySet_ = true;
                    break;
                }
                case kBindSetDylibSpecialImm:
                    // 0 stays 0 (this image); 0xf to 0xd are -1 to -3.
                    library_ = immediate == 0 ? 0 : static_cast<std::int8_t>(0xf0 | immediate);
                    librarySet_ = true;
                    break;
                case kBindSetSymbolTrailingFlagsImm:
                    name_ = stream_.cString();
                    flags_ = immediate;
                    break;
                case kBindSetTypeImm:
                    type_ = immediate;
                    break;
                case kBindSetAddendSleb:
                    addend_ = stream_.sleb();
                    break;
                case kBindSetSegmentAndOffsetUleb:
                    if (Status done = chooseSegment(immediate); !done.ok()) {
                        return done;
                    }
                    break;
                case kBindAddAddrUleb:
                    offset_ += stream_.uleb();  // wraps on purpose, as in the rebases
                    break;
                case kBindDoBind:
                    if (Status done = repeat(1, 0); !done.ok()) {
                        return done;
                    }
                    break;
                case kBindDoBindAddAddrUleb: {
                    std::uint64_t step = stream_.uleb();
                    if (Status done = repeat(1, step); !done.ok()) {
                        return done;
                    }
                    break;
                }
                case kBindDoBindAddAddrImmScaled:
                    if (Status done = repeat(1, immediate * pointer); !done.ok()) {
                        return done;
                    }
                    break;
                case kBindDoBindUlebTimesSkippingUleb: {
                    std::uint64_t count = stream_.uleb();
                    std::uint64_t skip = stream_.uleb();
                    if (Status done = repeat(count, skip); !done.ok()) {
                        return done;
                    }
                    break;
                }
                case kBindThreaded:
                    return Status::failed(
                        std::string("its ") + table_ +
                        " uses threaded binds (arm64e), which the loader does not apply");
                default:
                    return Status::failed(std::string("its ") + table_ + " has an unknown opcode " +
                                          opcodeText(byte));
            }
            if (stream_.failed()) {
                return Status::failed(std::string("its ") + table_ + " ends inside an opcode");
            }
        }
        return {};
    }

  private:
    static const char* tableName(BindSource source) {
        switch (source) {
            case BindSource::lazyBindTable:
                return "lazy bind information";
            case BindSource::weakBindTable:
                return "weak bind information";
            default:
                return "bind information";
        }
    }

    static FileRange range(const Image& image, BindSource source) {
        switch (source) {
            case BindSource::lazyBindTable:
                return image.lazyBindOpcodes;
            case BindSource::weakBindTable:
                return image.weakBindOpcodes;
            default:
                return image.bindOpcodes;
        }
    }

    // ImageLoaderMachOCompressed::eachBind, dyld-421 and later, checks the segment as it
    // is set, and the offset against its size.
    Status chooseSegment(std::uint8_t segment) {
        std::string what = std::string("its ") + table_;
        if (segment >= image_.segments.size()) {
            return Status::failed(what + " names segment " + std::to_string(segment) +
                                  ", but the image has " + std::to_string(image_.segments.size()));
        }
        segment_ = segment;
        segmentChosen_ = true;
        offset_ = stream_.uleb();
        const Segment& chosen = image_.segments[segment];
        if (!stream_.failed() && offset_ > chosen.vmSize) {
            return Status::failed(what + " sets offset " + hex(offset_) + " of " + chosen.name +
                                  ", beyond its " + hex(chosen.vmSize) + " bytes");
        }
        return checkWritable(image_, segment, FixupUse::bind, what);
    }

    void reset() {
        entryStart_ = stream_.position();
        library_ = 0;
        librarySet_ = false;
        name_ = {};
        flags_ = 0;
        // Lazy pointers are pointers; the other streams say their type.
        type_ = source_ == BindSource::lazyBindTable ? kBindTypePointer : 0;
        addend_ = 0;
        segment_ = 0;
        offset_ = 0;
        segmentChosen_ = false;
    }

    Status repeat(std::uint64_t count, std::uint64_t skip) {
        if (stream_.failed()) {
            return Status::failed(std::string("its ") + table_ + " ends inside an opcode");
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            if (Status done = bindHere(); !done.ok()) {
                return done;
            }
            offset_ += skip + image_.pointerSize();
        }
        return {};
    }

    Status bindHere() {
        if (Status done = budget_.spend(); !done.ok()) {
            return done;
        }
        std::string what =
            "a bind of " + (name_.empty() ? std::string("a nameless symbol") : std::string(name_));
        if (name_.empty()) {
            return Status::failed(std::string("its ") + table_ + " binds before it names a symbol");
        }
        if (!segmentChosen_) {
            return Status::failed(what + " comes before its segment is named");
        }
        if (source_ != BindSource::weakBindTable) {
            // eachBind (dyld-421 and later) and today's BindOpcodes::valid: "missing
            // preceding BIND_OPCODE_SET_DYLIB_ORDINAL".
            if (!librarySet_) {
                return Status::failed(what + " comes before its library is named");
            }
            if (library_ > static_cast<std::int64_t>(image_.libraries.size())) {
                return Status::failed(what + " names library " + std::to_string(library_) +
                                      ", but the image loads " +
                                      std::to_string(image_.libraries.size()));
            }
            // ImageLoaderMachOCompressed::resolve knows the special ordinals 0 to -2 only
            // ("unknown special library ordinal") until dyld-625 (10.14) adds -3, weak
            // lookup, which today's dyld knows too.
            std::int64_t lowest =
                loadedByImageLoader(image_.cpu) ? kBindFlatLookup : kBindWeakLookup;
            if (library_ < lowest) {
                return Status::failed(what + " names special library ordinal " +
                                      std::to_string(library_) +
                                      ", which dyld before macOS 10.14 does not know");
            }
        }
        Bind bind;
        switch (type_) {
            case kBindTypePointer:
                bind.kind = FixupKind::pointer;
                break;
            case kBindTypeTextAbsolute32:
            case kBindTypeTextPcRel32:
                if (image_.pointerSize() != 4) {
                    return Status::failed(what + " stores a 32-bit address in a 64-bit image");
                }
                bind.kind = type_ == kBindTypeTextAbsolute32 ? FixupKind::absolute32
                                                             : FixupKind::pcRelative32;
                break;
            default:
                return Status::failed(what + " has bind type " + std::to_string(type_) +
                                      ", which the Mac's loader does not apply");
        }
        bind.addend = addend_;
        bind.library = library_;
        bind.name = name_;
        bind.weakImport = (flags_ & kBindSymbolFlagsWeakImport) != 0;
        bind.source = source_;
        bind.entryOffset = entryStart_;
        Expected<Place> place =
            placeFixup(image_, segment_, offset_, bind.kind, FixupUse::bind, what);
        return sink_.bindAt(bind, place);
    }

    const Image& image_;
    FixupSink& sink_;
    BindSource source_;
    const char* table_;
    StreamCursor stream_;
    FixupBudget budget_;

    std::uint64_t entryStart_ = 0;  // of the lazy bind entry being decoded
    std::int64_t library_ = 0;
    bool librarySet_ = false;
    std::string_view name_;
    std::uint8_t flags_ = 0;
    std::uint8_t type_ = 0;
    std::int64_t addend_ = 0;
    std::uint64_t segment_ = 0;
    std::uint64_t offset_ = 0;
    bool segmentChosen_ = false;
};

}  // namespace

Status decodeRebaseOpcodes(const Image& image, FixupSink& sink) {
    return RebaseDecoder(image, sink).run();
}

Status decodeBindOpcodes(const Image& image, FixupSink& sink) {
    for (BindSource source :
         {BindSource::bindTable, BindSource::lazyBindTable, BindSource::weakBindTable}) {
        if (Status done = BindDecoder(image, sink, source).run(); !done.ok()) {
            return done;
        }
    }
    return {};
}

}  // namespace kestova::loader::macho
