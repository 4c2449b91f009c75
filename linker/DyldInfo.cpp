#include "DyldInfo.h"

#include <algorithm>
#include <tuple>

#include "ByteWriter.h"
#include "Invariant.h"

namespace kestova::linker {

namespace {

using namespace macho;

constexpr uint64_t kPointerSize = 4;

// An opcode with its operands, before the final encoding.
struct Op {
    Op(uint8_t code, uint64_t operand = 0, uint64_t operand2 = 0, std::string text = {})
        : opcode(code), first(operand), second(operand2), name(std::move(text)) {}
    uint8_t opcode;
    uint64_t first;
    uint64_t second;
    std::string name;
};

struct SegmentRange {
    size_t index = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool contains(uint64_t address) const { return address >= start && address < end; }
};

SegmentRange segmentOf(uint32_t address, const std::vector<Segment>& segments) {
    for (size_t i = 0; i < segments.size(); ++i) {
        SegmentRange range{i, segments[i].address,
                           uint64_t{segments[i].address} + segments[i].vmSize};
        if (range.contains(address)) {
            return range;
        }
    }
    invariantBroken("dyld information for an address in no segment");
}

// Replaces each run of ops for which starts(op) holds, followed by ops for which
// continues(first, op) holds, with merge(first, count).
template <typename Starts, typename Continues, typename Merge>
std::vector<Op> compress(const std::vector<Op>& ops, size_t minimum, Starts starts,
                         Continues continues, Merge merge) {
    std::vector<Op> out;
    for (size_t i = 0; i < ops.size();) {
        if (starts(ops[i])) {
            size_t run = 1;
            while (i + run < ops.size() && continues(ops[i], ops[i + run])) {
                ++run;
            }
            if (run >= minimum) {
                out.push_back(merge(ops[i], run, ops.begin() + static_cast<std::ptrdiff_t>(i)));
                i += run;
                continue;
            }
        }
        out.push_back(ops[i++]);
    }
    return out;
}

// Two adjacent ops into one, where pairs(a, b) holds.
template <typename Pairs, typename Merge>
std::vector<Op> combine(const std::vector<Op>& ops, Pairs pairs, Merge merge) {
    std::vector<Op> out;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (i + 1 < ops.size() && pairs(ops[i], ops[i + 1])) {
            out.push_back(merge(ops[i], ops[i + 1]));
            ++i;
        } else {
            out.push_back(ops[i]);
        }
    }
    return out;
}

void emitRebase(ByteWriter& out, const Op& op) {
    switch (op.opcode) {
        case kRebaseSetTypeImm:
        case kRebaseAddAddrImmScaled:
        case kRebaseDoRebaseImmTimes:
            out.u8(static_cast<uint8_t>(op.opcode | (op.first & kBindImmediateMask)));
            break;
        case kRebaseSetSegmentAndOffsetUleb:
            out.u8(static_cast<uint8_t>(op.opcode | op.first));
            out.uleb128(op.second);
            break;
        case kRebaseAddAddrUleb:
        case kRebaseDoRebaseUlebTimes:
        case kRebaseDoRebaseAddAddrUleb:
            out.u8(op.opcode);
            out.uleb128(op.first);
            break;
        case kRebaseDoRebaseUlebTimesSkippingUleb:
            out.u8(op.opcode);
            out.uleb128(op.first);
            out.uleb128(op.second);
            break;
        default:
            invariantBroken("unknown rebase opcode");
    }
}

void emitBind(ByteWriter& out, const Op& op) {
    switch (op.opcode) {
        case kBindSetDylibOrdinalImm:
        case kBindSetDylibSpecialImm:
        case kBindSetTypeImm:
        case kBindDoBindAddAddrImmScaled:
            out.u8(static_cast<uint8_t>(op.opcode | (op.first & kBindImmediateMask)));
            break;
        case kBindSetDylibOrdinalUleb:
        case kBindAddAddrUleb:
        case kBindDoBindAddAddrUleb:
            out.u8(op.opcode);
            out.uleb128(op.first);
            break;
        case kBindSetSymbolTrailingFlagsImm:
            out.u8(static_cast<uint8_t>(op.opcode | op.first));
            out.cString(op.name);
            break;
        case kBindSetSegmentAndOffsetUleb:
            out.u8(static_cast<uint8_t>(op.opcode | op.first));
            out.uleb128(op.second);
            break;
        case kBindDoBind:
            out.u8(op.opcode);
            break;
        case kBindDoBindUlebTimesSkippingUleb:
            out.u8(op.opcode);
            out.uleb128(op.first);
            out.uleb128(op.second);
            break;
        default:
            invariantBroken("unknown bind opcode");
    }
}

Op ordinalOp(int ordinal) {
    if (ordinal <= 0) {
        return {kBindSetDylibSpecialImm, static_cast<uint64_t>(ordinal) & kBindImmediateMask};
    }
    return {kBindSetDylibOrdinalUleb, static_cast<uint64_t>(ordinal)};
}

}  // namespace

std::vector<uint8_t> encodeRebases(std::vector<Rebase> rebases,
                                   const std::vector<Segment>& segments) {
    ByteWriter out;
    if (rebases.empty()) {
        return {};
    }
    std::sort(rebases.begin(), rebases.end(), [](const Rebase& a, const Rebase& b) {
        return std::tie(a.type, a.address) < std::tie(b.type, b.address);
    });
    std::vector<Op> ops;
    uint8_t type = 0;
    uint64_t address = UINT64_MAX;
    SegmentRange segment;
    for (const Rebase& rebase : rebases) {
        if (rebase.type != type) {
            ops.push_back({kRebaseSetTypeImm, rebase.type});
            type = rebase.type;
        }
        if (rebase.address != address) {
            if (!segment.contains(rebase.address)) {
                segment = segmentOf(rebase.address, segments);
                ops.push_back({kRebaseSetSegmentAndOffsetUleb, segment.index,
                               rebase.address - segment.start});
            } else {
                ops.push_back({kRebaseAddAddrUleb, rebase.address - address});
            }
            address = rebase.address;
        }
        ops.push_back({kRebaseDoRebaseUlebTimes, 1});
        address += kPointerSize;
        if (address >= segment.end) {
            address = 0;
        }
    }

    auto is = [](uint8_t opcode) { return [opcode](const Op& op) { return op.opcode == opcode; }; };
    // Runs of single rebases into one counted rebase.
    ops = compress(
        ops, 2, [](const Op& op) { return op.opcode == kRebaseDoRebaseUlebTimes && op.first == 1; },
        [](const Op&, const Op& op) { return op.opcode == kRebaseDoRebaseUlebTimes; },
        [](const Op& first, size_t run, auto from) {
            Op merged = first;
            merged.first = 0;
            for (size_t i = 0; i < run; ++i) {
                merged.first += from[static_cast<std::ptrdiff_t>(i)].first;
            }
            return merged;
        });
    // A single rebase and a step into one.
    ops = combine(
        ops,
        [](const Op& a, const Op& b) {
            return a.opcode == kRebaseDoRebaseUlebTimes && a.first == 1 &&
                   b.opcode == kRebaseAddAddrUleb;
        },
        [](const Op&, const Op& b) {
            return Op{kRebaseDoRebaseAddAddrUleb, b.first};
        });
    // Three or more of those with the same step into one rebase-and-skip.
    ops = compress(
        ops, 3, is(kRebaseDoRebaseAddAddrUleb),
        [](const Op& first, const Op& op) {
            return op.opcode == kRebaseDoRebaseAddAddrUleb && op.first == first.first;
        },
        [](const Op& first, size_t run, auto) {
            return Op{kRebaseDoRebaseUlebTimesSkippingUleb, run, first.first};
        });
    for (Op& op : ops) {
        if (op.opcode == kRebaseAddAddrUleb && op.first < 15 * kPointerSize &&
            op.first % kPointerSize == 0) {
            op = {kRebaseAddAddrImmScaled, op.first / kPointerSize};
        } else if (op.opcode == kRebaseDoRebaseUlebTimes && op.first < 15) {
            op.opcode = kRebaseDoRebaseImmTimes;
        }
    }
    for (const Op& op : ops) {
        emitRebase(out, op);
    }
    // As Apple's linker does, the stream ends at its zero padding (0 is "done").
    out.padTo(kPointerSize);
    return out.take();
}

void markTextRebases(const std::vector<Rebase>& rebases, Layout& layout) {
    for (const Rebase& rebase : rebases) {
        const Segment& segment = layout.segments[segmentOf(rebase.address, layout.segments).index];
        if ((segment.initialProtection & kProtWrite) == 0) {
            layout.sections[layout.sectionAt(rebase.address)].flags |= kSectionAttrLocalRelocations;
        }
    }
}

std::vector<uint8_t> encodeBinds(std::vector<Bind> binds, const std::vector<Segment>& segments) {
    ByteWriter out;
    if (binds.empty()) {
        return {};
    }
    std::sort(binds.begin(), binds.end(), [](const Bind& a, const Bind& b) {
        return std::tie(a.ordinal, a.symbol, a.address) < std::tie(b.ordinal, b.symbol, b.address);
    });
    std::vector<Op> ops;
    bool first = true;
    int ordinal = 0;
    std::string symbol;
    uint64_t address = UINT64_MAX;
    SegmentRange segment;
    for (const Bind& bind : binds) {
        if (first || bind.ordinal != ordinal) {
            ops.push_back(ordinalOp(bind.ordinal));
            ordinal = bind.ordinal;
        }
        if (first || bind.symbol != symbol) {
            ops.push_back({kBindSetSymbolTrailingFlagsImm, 0, 0, bind.symbol});
            symbol = bind.symbol;
        }
        if (first) {
            ops.push_back({kBindSetTypeImm, kBindTypePointer});
        }
        first = false;
        if (bind.address != address) {
            if (!segment.contains(bind.address)) {
                segment = segmentOf(bind.address, segments);
                ops.push_back(
                    {kBindSetSegmentAndOffsetUleb, segment.index, bind.address - segment.start});
            } else {
                ops.push_back({kBindAddAddrUleb, bind.address - address});
            }
            address = bind.address;
        }
        ops.push_back({kBindDoBind});
        address += kPointerSize;
    }

    // A bind and a step into one.
    ops = combine(
        ops,
        [](const Op& a, const Op& b) {
            return a.opcode == kBindDoBind && b.opcode == kBindAddAddrUleb;
        },
        [](const Op&, const Op& b) {
            return Op{kBindDoBindAddAddrUleb, b.first};
        });
    // Two or more of those with the same step into one bind-and-skip.
    ops = compress(
        ops, 2, [](const Op& op) { return op.opcode == kBindDoBindAddAddrUleb; },
        [](const Op& head, const Op& op) {
            return op.opcode == kBindDoBindAddAddrUleb && op.first == head.first;
        },
        [](const Op& head, size_t run, auto) {
            return Op{kBindDoBindUlebTimesSkippingUleb, run, head.first};
        });
    for (Op& op : ops) {
        if (op.opcode == kBindDoBindAddAddrUleb && op.first < 15 * kPointerSize &&
            op.first % kPointerSize == 0) {
            op = {kBindDoBindAddAddrImmScaled, op.first / kPointerSize};
        } else if (op.opcode == kBindSetDylibOrdinalUleb && op.first <= 15) {
            op.opcode = kBindSetDylibOrdinalImm;
        }
    }
    for (const Op& op : ops) {
        emitBind(out, op);
    }
    out.padTo(kPointerSize);
    return out.take();
}

LazyBinds encodeLazyBinds(const std::vector<Bind>& binds, const std::vector<Segment>& segments) {
    ByteWriter out;
    LazyBinds lazy;
    for (const Bind& bind : binds) {
        lazy.offsets.push_back(static_cast<uint32_t>(out.size()));
        SegmentRange segment = segmentOf(bind.address, segments);
        emitBind(out, {kBindSetSegmentAndOffsetUleb, segment.index, bind.address - segment.start});
        Op ordinal = ordinalOp(bind.ordinal);
        if (ordinal.opcode == kBindSetDylibOrdinalUleb && ordinal.first <= 15) {
            ordinal.opcode = kBindSetDylibOrdinalImm;
        }
        emitBind(out, ordinal);
        emitBind(out, {kBindSetSymbolTrailingFlagsImm, 0, 0, bind.symbol});
        out.u8(kBindDoBind);
        out.u8(kBindDone);
    }
    out.padTo(kPointerSize);
    lazy.bytes = out.take();
    return lazy;
}

}  // namespace kestova::linker
