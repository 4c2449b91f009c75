// The Mach-O file format's numbers, as <mach-o/loader.h>, <mach-o/nlist.h>,
// <mach-o/reloc.h>, <mach-o/fat.h> and the code-signing headers define them (no Darwin
// header exists here): magic numbers, CPU and file types, header flags, load commands and
// their sizes, segment and section flags, symbol table fields, relocation types, dyld-info
// opcodes, exports-trie flags and code-signature blobs. The linker writes with them and the
// host's loader reads with them. Fields are read and written at their byte offsets, never by
// laying a structure over the bytes, so the sizes of the structures are here too.
#pragma once

#include <cstdint>

namespace kestova::macho {

// Headers.
constexpr std::uint32_t kFatMagic = 0xcafebabe;  // big-endian, 32-bit offsets
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kFatCigam = 0xbebafeca;  // a universal header read little-endian
constexpr std::uint32_t kFatHeaderSize = 8;
constexpr std::uint32_t kFatArchSize = 20;
constexpr std::uint32_t kFatArch64Size = 32;

constexpr std::uint32_t kMachMagic = 0xfeedface;
constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;
constexpr std::uint32_t kMachCigam = 0xcefaedfe;  // either one byte-swapped: big-endian
constexpr std::uint32_t kMachCigam64 = 0xcffaedfe;
constexpr std::uint32_t kMachHeaderSize = 28;
constexpr std::uint32_t kMachHeader64Size = 32;

constexpr std::uint32_t kCpuArch64 = 0x01000000;
constexpr std::uint32_t kCpuTypeX86 = 7;  // i386
constexpr std::uint32_t kCpuTypeX86_64 = kCpuTypeX86 | kCpuArch64;
constexpr std::uint32_t kCpuTypeArm = 12;
constexpr std::uint32_t kCpuTypeArm64 = kCpuTypeArm | kCpuArch64;
constexpr std::uint32_t kCpuTypePowerPc = 18;
constexpr std::uint32_t kCpuTypePowerPc64 = kCpuTypePowerPc | kCpuArch64;
constexpr std::uint32_t kCpuSubtypeMask = 0x00ffffff;  // the high byte holds capability bits
constexpr std::uint32_t kCpuSubtypeI386All = 3;
constexpr std::uint32_t kCpuSubtypeArm64E = 2;

// The Mac's page sizes, which segments are laid out in.
constexpr std::uint32_t kPageSizeX86 = 0x1000;
constexpr std::uint32_t kPageSizeArm64 = 0x4000;

// File types and header flags.
constexpr std::uint32_t kFileTypeObject = 0x1;
constexpr std::uint32_t kFileTypeExecute = 0x2;
constexpr std::uint32_t kFileTypeDylib = 0x6;
constexpr std::uint32_t kFileTypeBundle = 0x8;

constexpr std::uint32_t kFlagNoUndefs = 0x1;
constexpr std::uint32_t kFlagDyldLink = 0x4;
constexpr std::uint32_t kFlagPrebound = 0x10;
constexpr std::uint32_t kFlagSplitSegments = 0x20;
constexpr std::uint32_t kFlagTwoLevel = 0x80;
constexpr std::uint32_t kFlagSubsectionsViaSymbols = 0x2000;

// Load commands. Those with kLoadCommandRequired set must be understood by the loader.
constexpr std::uint32_t kLoadCommandRequired = 0x80000000;
constexpr std::uint32_t kLcSegment = 0x1;
constexpr std::uint32_t kLcSymtab = 0x2;
constexpr std::uint32_t kLcThread = 0x4;
constexpr std::uint32_t kLcUnixThread = 0x5;
constexpr std::uint32_t kLcDysymtab = 0xb;
constexpr std::uint32_t kLcLoadDylib = 0xc;
constexpr std::uint32_t kLcIdDylib = 0xd;
constexpr std::uint32_t kLcLoadDylinker = 0xe;
constexpr std::uint32_t kLcIdDylinker = 0xf;
constexpr std::uint32_t kLcPreboundDylib = 0x10;
constexpr std::uint32_t kLcRoutines = 0x11;
constexpr std::uint32_t kLcSubFramework = 0x12;
constexpr std::uint32_t kLcSubUmbrella = 0x13;
constexpr std::uint32_t kLcSubClient = 0x14;
constexpr std::uint32_t kLcSubLibrary = 0x15;
constexpr std::uint32_t kLcTwoLevelHints = 0x16;
constexpr std::uint32_t kLcPrebindChecksum = 0x17;
constexpr std::uint32_t kLcLoadWeakDylib = 0x18 | kLoadCommandRequired;
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcRoutines64 = 0x1a;
constexpr std::uint32_t kLcUuid = 0x1b;
constexpr std::uint32_t kLcRpath = 0x1c | kLoadCommandRequired;
constexpr std::uint32_t kLcCodeSignature = 0x1d;
constexpr std::uint32_t kLcSegmentSplitInfo = 0x1e;
constexpr std::uint32_t kLcReexportDylib = 0x1f | kLoadCommandRequired;
constexpr std::uint32_t kLcLazyLoadDylib = 0x20;
constexpr std::uint32_t kLcEncryptionInfo = 0x21;
constexpr std::uint32_t kLcDyldInfo = 0x22;
constexpr std::uint32_t kLcDyldInfoOnly = 0x22 | kLoadCommandRequired;
constexpr std::uint32_t kLcLoadUpwardDylib = 0x23 | kLoadCommandRequired;
constexpr std::uint32_t kLcVersionMinMacosx = 0x24;
constexpr std::uint32_t kLcVersionMinIphoneos = 0x25;
constexpr std::uint32_t kLcFunctionStarts = 0x26;
constexpr std::uint32_t kLcDyldEnvironment = 0x27;
constexpr std::uint32_t kLcMain = 0x28 | kLoadCommandRequired;
constexpr std::uint32_t kLcDataInCode = 0x29;
constexpr std::uint32_t kLcSourceVersion = 0x2a;
constexpr std::uint32_t kLcDylibCodeSignDrs = 0x2b;
constexpr std::uint32_t kLcEncryptionInfo64 = 0x2c;
constexpr std::uint32_t kLcLinkerOption = 0x2d;
constexpr std::uint32_t kLcLinkerOptimizationHint = 0x2e;
constexpr std::uint32_t kLcVersionMinTvos = 0x2f;
constexpr std::uint32_t kLcVersionMinWatchos = 0x30;
constexpr std::uint32_t kLcBuildVersion = 0x32;
constexpr std::uint32_t kLcDyldExportsTrie = 0x33 | kLoadCommandRequired;
constexpr std::uint32_t kLcDyldChainedFixups = 0x34 | kLoadCommandRequired;

constexpr std::uint32_t kLoadCommandHeaderSize = 8;
constexpr std::uint32_t kSegmentCommandSize = 56;
constexpr std::uint32_t kSegmentCommand64Size = 72;
constexpr std::uint32_t kSectionSize = 68;
constexpr std::uint32_t kSection64Size = 80;
constexpr std::uint32_t kSymtabCommandSize = 24;
constexpr std::uint32_t kDysymtabCommandSize = 80;
constexpr std::uint32_t kDyldInfoCommandSize = 48;
constexpr std::uint32_t kLinkeditDataCommandSize = 16;
constexpr std::uint32_t kDylibCommandSize = 24;  // before the library's name
constexpr std::uint32_t kUuidCommandSize = 24;
constexpr std::uint32_t kVersionMinCommandSize = 16;
constexpr std::uint32_t kEncryptionInfoCommandSize = 20;
constexpr std::uint32_t kEncryptionInfoCommand64Size = 24;
constexpr std::uint32_t kBuildVersionCommandSize = 24;  // before its tools
constexpr std::uint32_t kBuildToolVersionSize = 8;
constexpr std::uint32_t kPlatformMacos = 1;
constexpr std::uint32_t kPlatformMacCatalyst = 6;
constexpr std::uint32_t kNameFieldSize = 16;  // segment and section names

// Memory protections, the same bits as mmap's.
constexpr std::uint32_t kProtRead = 1;
constexpr std::uint32_t kProtWrite = 2;
constexpr std::uint32_t kProtExecute = 4;

// Segment flags. (SG_READ_ONLY is newer than llvm-14's header: dyld makes such a segment
// read-only once its fixups are applied.)
constexpr std::uint32_t kSegmentReadOnlyAfterFixups = 0x10;

// Section types (the low byte of a section's flags) and attributes.
constexpr std::uint32_t kSectionTypeMask = 0xff;
constexpr std::uint32_t kSectionRegular = 0x0;
constexpr std::uint32_t kSectionZeroFill = 0x1;
constexpr std::uint32_t kSectionCStringLiterals = 0x2;
constexpr std::uint32_t kSection4ByteLiterals = 0x3;
constexpr std::uint32_t kSection8ByteLiterals = 0x4;
constexpr std::uint32_t kSectionLiteralPointers = 0x5;
constexpr std::uint32_t kSectionNonLazySymbolPointers = 0x6;
constexpr std::uint32_t kSectionLazySymbolPointers = 0x7;
constexpr std::uint32_t kSectionSymbolStubs = 0x8;
constexpr std::uint32_t kSectionModInitFuncPointers = 0x9;
constexpr std::uint32_t kSectionModTermFuncPointers = 0xa;
constexpr std::uint32_t kSectionCoalesced = 0xb;
constexpr std::uint32_t kSectionGbZeroFill = 0xc;
constexpr std::uint32_t kSection16ByteLiterals = 0xe;
constexpr std::uint32_t kSectionLazyDylibSymbolPointers = 0x10;
constexpr std::uint32_t kSectionThreadLocalRegular = 0x11;
constexpr std::uint32_t kSectionThreadLocalZeroFill = 0x12;
constexpr std::uint32_t kSectionThreadLocalVariables = 0x13;
constexpr std::uint32_t kSectionThreadLocalVariablePointers = 0x14;
constexpr std::uint32_t kSectionThreadLocalInitFunctionPointers = 0x15;
constexpr std::uint32_t kSectionInitFuncOffsets = 0x16;
constexpr std::uint32_t kSectionAttrPureInstructions = 0x80000000;
constexpr std::uint32_t kSectionAttrSelfModifyingCode = 0x04000000;
constexpr std::uint32_t kSectionAttrDebug = 0x02000000;
constexpr std::uint32_t kSectionAttrSomeInstructions = 0x00000400;
// The section holds places the loader fixes up although its segment is not writable:
// rebases (S_ATTR_LOC_RELOC) or binds (S_ATTR_EXT_RELOC). dyld makes such a segment
// writable while it applies them, and only then.
constexpr std::uint32_t kSectionAttrExternalRelocations = 0x00000200;
constexpr std::uint32_t kSectionAttrLocalRelocations = 0x00000100;

// Symbol table entries (nlist): n_strx, n_type, n_sect, n_desc, n_value.
constexpr std::uint32_t kNlistSize = 12;
constexpr std::uint32_t kNlist64Size = 16;
constexpr std::uint8_t kSymbolStab = 0xe0;
constexpr std::uint8_t kSymbolPrivateExternal = 0x10;
constexpr std::uint8_t kSymbolTypeMask = 0x0e;
constexpr std::uint8_t kSymbolExternal = 0x01;
constexpr std::uint8_t kSymbolUndefined = 0x0;
constexpr std::uint8_t kSymbolAbsolute = 0x2;
constexpr std::uint8_t kSymbolSection = 0xe;
constexpr std::uint16_t kSymbolWeakReference = 0x0040;
constexpr std::uint16_t kSymbolWeakDefinition = 0x0080;
constexpr std::uint16_t kSymbolAltEntry = 0x0200;
inline std::uint32_t libraryOrdinalOf(std::uint16_t desc) {
    return (desc >> 8) & 0xff;
}
constexpr std::uint8_t kSelfLibraryOrdinal = 0x0;
constexpr std::uint8_t kDynamicLookupOrdinal = 0xfe;
constexpr std::uint8_t kExecutableOrdinal = 0xff;

constexpr std::uint32_t kIndirectSymbolLocal = 0x80000000;
constexpr std::uint32_t kIndirectSymbolAbsolute = 0x40000000;

// Classic relocation entries: r_address, then r_symbolnum:24 r_pcrel:1 r_length:2
// r_extern:1 r_type:4; or, with the scattered bit set in the first word, r_address:24
// r_type:4 r_length:2 r_pcrel:1 r_scattered:1 followed by r_value.
constexpr std::uint32_t kRelocationSize = 8;
constexpr std::uint32_t kRelocationScattered = 0x80000000;
constexpr std::uint32_t kRelocationAbsolute = 0;  // R_ABS: r_symbolnum of no section
// i386 (GENERIC_RELOC_*).
constexpr std::uint32_t kGenericRelocVanilla = 0;
constexpr std::uint32_t kGenericRelocPair = 1;
constexpr std::uint32_t kGenericRelocSectionDifference = 2;
constexpr std::uint32_t kGenericRelocPreboundLazyPointer = 3;
constexpr std::uint32_t kGenericRelocLocalSectionDifference = 4;
constexpr std::uint32_t kGenericRelocThreadLocal = 5;
// x86_64 and arm64: a pointer.
constexpr std::uint32_t kX86_64RelocUnsigned = 0;
constexpr std::uint32_t kArm64RelocUnsigned = 0;

// Library ordinals of binds: 1 and up name an LC_LOAD_DYLIB, these are special.
constexpr std::int64_t kBindSelf = 0;
constexpr std::int64_t kBindMainExecutable = -1;
constexpr std::int64_t kBindFlatLookup = -2;
constexpr std::int64_t kBindWeakLookup = -3;

// Rebase opcodes.
constexpr std::uint8_t kRebaseOpcodeMask = 0xf0;
constexpr std::uint8_t kRebaseImmediateMask = 0x0f;
constexpr std::uint8_t kRebaseDone = 0x00;
constexpr std::uint8_t kRebaseSetTypeImm = 0x10;
constexpr std::uint8_t kRebaseSetSegmentAndOffsetUleb = 0x20;
constexpr std::uint8_t kRebaseAddAddrUleb = 0x30;
constexpr std::uint8_t kRebaseAddAddrImmScaled = 0x40;
constexpr std::uint8_t kRebaseDoRebaseImmTimes = 0x50;
constexpr std::uint8_t kRebaseDoRebaseUlebTimes = 0x60;
constexpr std::uint8_t kRebaseDoRebaseAddAddrUleb = 0x70;
constexpr std::uint8_t kRebaseDoRebaseUlebTimesSkippingUleb = 0x80;
constexpr std::uint8_t kRebaseTypePointer = 1;
constexpr std::uint8_t kRebaseTypeTextAbsolute32 = 2;
constexpr std::uint8_t kRebaseTypeTextPcRel32 = 3;

// Bind opcodes.
constexpr std::uint8_t kBindOpcodeMask = 0xf0;
constexpr std::uint8_t kBindImmediateMask = 0x0f;
constexpr std::uint8_t kBindDone = 0x00;
constexpr std::uint8_t kBindSetDylibOrdinalImm = 0x10;
constexpr std::uint8_t kBindSetDylibOrdinalUleb = 0x20;
constexpr std::uint8_t kBindSetDylibSpecialImm = 0x30;
constexpr std::uint8_t kBindSetSymbolTrailingFlagsImm = 0x40;
constexpr std::uint8_t kBindSetTypeImm = 0x50;
constexpr std::uint8_t kBindSetAddendSleb = 0x60;
constexpr std::uint8_t kBindSetSegmentAndOffsetUleb = 0x70;
constexpr std::uint8_t kBindAddAddrUleb = 0x80;
constexpr std::uint8_t kBindDoBind = 0x90;
constexpr std::uint8_t kBindDoBindAddAddrUleb = 0xa0;
constexpr std::uint8_t kBindDoBindAddAddrImmScaled = 0xb0;
constexpr std::uint8_t kBindDoBindUlebTimesSkippingUleb = 0xc0;
constexpr std::uint8_t kBindThreaded = 0xd0;
constexpr std::uint8_t kBindTypePointer = 1;
constexpr std::uint8_t kBindTypeTextAbsolute32 = 2;
constexpr std::uint8_t kBindTypeTextPcRel32 = 3;
constexpr std::uint8_t kBindSymbolFlagsWeakImport = 0x1;
constexpr std::uint8_t kBindSymbolFlagsNonWeakDefinition = 0x8;

// Exports trie terminal flags.
constexpr std::uint64_t kExportKindMask = 0x03;
constexpr std::uint64_t kExportKindRegular = 0x00;
constexpr std::uint64_t kExportKindThreadLocal = 0x01;
constexpr std::uint64_t kExportKindAbsolute = 0x02;
constexpr std::uint64_t kExportWeakDefinition = 0x04;
constexpr std::uint64_t kExportReexport = 0x08;
constexpr std::uint64_t kExportStubAndResolver = 0x10;

// Code signature blobs, big-endian.
constexpr std::uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr std::uint32_t kSlotCodeDirectory = 0;
constexpr std::uint32_t kSlotRequirements = 2;
constexpr std::uint32_t kSlotEntitlements = 5;
constexpr std::uint32_t kSlotDerEntitlements = 7;
constexpr std::uint32_t kSlotAlternateCodeDirectories = 0x1000;
constexpr std::uint32_t kSlotAlternateCodeDirectoryLimit = 0x1005;
constexpr std::uint8_t kHashTypeSha256 = 2;
constexpr std::uint32_t kCodeDirectoryMinimumSize = 44;  // through pageSize and spare2

}  // namespace kestova::macho
