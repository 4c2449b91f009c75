// The few Mach-O numbers the i386 bundle linker reads and writes, as <mach-o/loader.h>,
// <mach-o/nlist.h> and <mach-o/reloc.h> define them (no Darwin header exists here).
#pragma once

#include <cstdint>

namespace kestova::linker::macho {

constexpr uint32_t kMagic = 0xFEEDFACE;  // 32-bit, little-endian
constexpr uint32_t kCpuTypeI386 = 7;
constexpr uint32_t kCpuSubtypeI386All = 3;
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kPageSize = 0x1000;

// File types and header flags.
constexpr uint32_t kObject = 0x1;
constexpr uint32_t kBundle = 0x8;
constexpr uint32_t kNoUndefs = 0x1;
constexpr uint32_t kDyldLink = 0x4;
constexpr uint32_t kTwoLevel = 0x80;
constexpr uint32_t kSubsectionsViaSymbols = 0x2000;

// Load commands.
constexpr uint32_t kSegment = 0x1;
constexpr uint32_t kSymtab = 0x2;
constexpr uint32_t kDysymtab = 0xB;
constexpr uint32_t kLoadDylib = 0xC;
constexpr uint32_t kUuid = 0x1B;
constexpr uint32_t kVersionMinMacOS = 0x24;
constexpr uint32_t kFunctionStarts = 0x26;
constexpr uint32_t kDataInCode = 0x29;
constexpr uint32_t kDyldInfoOnly = 0x80000022;
constexpr uint32_t kSegmentCommandSize = 56;
constexpr uint32_t kSectionHeaderSize = 68;

// Memory protections.
constexpr uint32_t kProtRead = 1;
constexpr uint32_t kProtWrite = 2;
constexpr uint32_t kProtExecute = 4;

// Section types (flags & kSectionType) and attributes.
constexpr uint32_t kSectionType = 0xFF;
constexpr uint32_t kRegular = 0x0;
constexpr uint32_t kZeroFill = 0x1;
constexpr uint32_t kCStringLiterals = 0x2;
constexpr uint32_t k4ByteLiterals = 0x3;
constexpr uint32_t k8ByteLiterals = 0x4;
constexpr uint32_t kLiteralPointers = 0x5;
constexpr uint32_t kNonLazySymbolPointers = 0x6;
constexpr uint32_t kLazySymbolPointers = 0x7;
constexpr uint32_t kSymbolStubs = 0x8;
constexpr uint32_t kModInitFuncPointers = 0x9;
constexpr uint32_t kModTermFuncPointers = 0xA;
constexpr uint32_t kCoalesced = 0xB;
constexpr uint32_t k16ByteLiterals = 0xE;
constexpr uint32_t kThreadLocalRegular = 0x11;
constexpr uint32_t kThreadLocalZeroFill = 0x12;
constexpr uint32_t kThreadLocalVariables = 0x13;
constexpr uint32_t kAttrPureInstructions = 0x80000000;
constexpr uint32_t kAttrDebug = 0x02000000;
constexpr uint32_t kAttrSomeInstructions = 0x00000400;

// Symbols.
constexpr uint32_t kNlistSize = 12;
constexpr uint8_t kStab = 0xE0;
constexpr uint8_t kPrivateExternal = 0x10;
constexpr uint8_t kTypeMask = 0x0E;
constexpr uint8_t kExternal = 0x01;
constexpr uint8_t kUndefined = 0x0;
constexpr uint8_t kAbsolute = 0x2;
constexpr uint8_t kSectionSymbol = 0xE;
constexpr uint16_t kWeakReference = 0x0040;
constexpr uint16_t kWeakDefinition = 0x0080;
constexpr uint16_t kAltEntry = 0x0200;
constexpr uint8_t kDynamicLookupOrdinal = 0xFE;
constexpr uint32_t kIndirectSymbolLocal = 0x80000000;
constexpr uint32_t kIndirectSymbolAbsolute = 0x40000000;

// i386 relocations.
constexpr uint32_t kScattered = 0x80000000;
constexpr uint8_t kRelocVanilla = 0;
constexpr uint8_t kRelocPair = 1;
constexpr uint8_t kRelocSectionDifference = 2;
constexpr uint8_t kRelocPreboundLazyPointer = 3;
constexpr uint8_t kRelocLocalSectionDifference = 4;
constexpr uint8_t kRelocThreadLocal = 5;

// Rebase and bind opcodes of the dyld information (LC_DYLD_INFO_ONLY).
constexpr uint8_t kRebaseTypePointer = 1;
constexpr uint8_t kRebaseTypeTextAbsolute32 = 2;
constexpr uint8_t kRebaseSetTypeImm = 0x10;
constexpr uint8_t kRebaseSetSegmentAndOffsetUleb = 0x20;
constexpr uint8_t kRebaseAddAddrUleb = 0x30;
constexpr uint8_t kRebaseAddAddrImmScaled = 0x40;
constexpr uint8_t kRebaseDoRebaseImmTimes = 0x50;
constexpr uint8_t kRebaseDoRebaseUlebTimes = 0x60;
constexpr uint8_t kRebaseDoRebaseAddAddrUleb = 0x70;
constexpr uint8_t kRebaseDoRebaseUlebTimesSkippingUleb = 0x80;

constexpr uint8_t kBindTypePointer = 1;
constexpr uint8_t kBindDone = 0x00;
constexpr uint8_t kBindSetDylibOrdinalImm = 0x10;
constexpr uint8_t kBindSetDylibOrdinalUleb = 0x20;
constexpr uint8_t kBindSetDylibSpecialImm = 0x30;
constexpr uint8_t kBindSetSymbolTrailingFlagsImm = 0x40;
constexpr uint8_t kBindSetTypeImm = 0x50;
constexpr uint8_t kBindSetSegmentAndOffsetUleb = 0x70;
constexpr uint8_t kBindAddAddrUleb = 0x80;
constexpr uint8_t kBindDoBind = 0x90;
constexpr uint8_t kBindDoBindAddAddrUleb = 0xA0;
constexpr uint8_t kBindDoBindAddAddrImmScaled = 0xB0;
constexpr uint8_t kBindDoBindUlebTimesSkippingUleb = 0xC0;
constexpr uint8_t kBindImmediateMask = 0x0F;
constexpr int kBindSpecialDylibFlatLookup = -2;

constexpr uint32_t kExportKindRegular = 0x00;

}  // namespace kestova::linker::macho
