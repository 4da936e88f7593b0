// DRFSObjectZRQ (a file or folder of a disc layout) and its subclasses DRFileZRQ and DRFolderZRQ.
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// Describes a base class and its two subclasses as constant tables, which the three records at the
// end tie together by pointer and count. Each row holds a declaration text, from which Method
// picks the routine at compile time: "isVirtual as boolean" gets StubReturnFalse, and
// setProperties, with no result type, gets StubNoop. A row marked kAssignable also gets StubNoop
// as its setter. Constructors are bound by hand. The tables are local to this file and last for
// the whole run, so the pointers in the records stay valid; only the records are visible
// elsewhere, through catalogue.h.
constexpr MethodDefinition kFSObjectMethods[] = {
    Constructor("Constructor",                                          &StubNoop, kDefaultConstructorFlags),
    Method("propertiesForFilesystem(filesystem as string, mergeWithOtherFilesystems as boolean) as dictionary"),
    Method("setProperties(Value as dictionary, filesystem as string)"),
    Method("propertyForKey(key as string, filesystem as string, mergeWithOtherFilesystems as boolean) as variant"),
    Method("setProperty(Value as variant, key as string, filesystem as string)"),
    Method("specificNames as dictionary",                               kAssignable),
    Method("mangledNames as dictionary"),
    Method("parent as DRFolderZRQ"),
    Method("sourcePath as string"),
    Method("baseName as string",                                        kAssignable),
    Method("isVirtual as boolean"),
    Method("specificNameForFilesystem(filesystem as string) as string", kAssignable),
    Method("mangledNameForFilesystem(filesystem as string) as string"),
    Method("explicitFilesystemMask as integer",                         kAssignable),
    Method("effectiveFilesystemMask as integer"),
};

// The values are separate bits, so they can be combined in one integer: ISO9660 with UDF is 1 + 4
// = 5, and all four give 15. Constant checks only that " = " is present, not the name or the
// number.
constexpr ConstantDefinition kFSObjectConstants[] = {
    Constant("DRFilesystemInclusionMaskISO9660 = 1"),
    Constant("DRFilesystemInclusionMaskJoliet = 2"),
    Constant("DRFilesystemInclusionMaskUDF = 4"),
    Constant("DRFilesystemInclusionMaskHFSPlus = 8"),
};

// These rows take no parameters and declare a string, so they share one path. For "DRUDF as
// string" the name ends at the first space, the type read is "string", no special case matches it,
// and the row gets StubReturnZero.
constexpr MethodDefinition kFSObjectShared[] = {
    Method("DRAllFilesystems as string"),
    Method("DRISO9660 as string"),
    Method("DRISO9660LevelOne as string"),
    Method("DRISO9660LevelTwo as string"),
    Method("DRJoliet as string"),
    Method("DRHFSPlus as string"),
    Method("DRUDF as string"),
    Method("DRISO9660VersionNumber as string"),
    Method("DRInvisible as string"),
    Method("DRCreationDate as string"),
    Method("DRContentModificationDate as string"),
    Method("DRAttributeModificationDate as string"),
    Method("DRAccessDate as string"),
    Method("DRBackupDate as string"),
    Method("DREffectiveDate as string"),
    Method("DRExpirationDate as string"),
    Method("DRRecordingDate as string"),
    Method("DRPosixFileMode as string"),
    Method("DRPosixUID as string"),
    Method("DRPosixGID as string"),
    Method("DRHFSPlusTextEncodingHint as string"),
    Method("DRHFSPlusCatalogNodeID as string"),
    Method("DRMacFileType as string"),
    Method("DRMacFileCreator as string"),
    Method("DRMacWindowBounds as string"),
    Method("DRMacIconLocation as string"),
    Method("DRMacScrollPosition as string"),
    Method("DRMacWindowView as string"),
    Method("DRMacFinderFlags as string"),
    Method("DRMacExtendedFinderFlags as string"),
    Method("DRMacFinderHideExtension as string"),
    Method("DRUDFWriteVersion as string"),
    Method("DRUDFVersion102 as string"),
    Method("DRUDFVersion150 as string"),
    Method("DRUDFPrimaryVolumeDescriptorNumber as string"),
    Method("DRUDFVolumeSequenceNumber as string"),
    Method("DRUDFMaxVolumeSequenceNumber as string"),
    Method("DRUDFInterchangeLevel as string"),
    Method("DRUDFMaxInterchangeLevel as string"),
    Method("DRUDFApplicationIdentifierSuffix as string"),
    Method("DRUDFVolumeSetIdentifier as string"),
    Method("DRUDFVolumeSetTimestamp as string"),
    Method("DRUDFVolumeSetImplementationUse as string"),
    Method("DRUDFRealTimeFile as string"),
    Method("DRUDFExtendedFilePermissions as string"),
};

// The overloads share one name and differ only in their parameter lists. They must go through
// Constructor, since Method rejects that name at compile time. With no flags given they take
// kMemberFlags (0x4), whereas the base class passes 0x84 for its own.
constexpr MethodDefinition kFileMethods[] = {
    Constructor("Constructor",                                      &StubNoop),
    Constructor("Constructor(name as string, data as memoryblock)", &StubNoop),
    Constructor("Constructor(name as string)",                      &StubNoop),
    Constructor("Constructor(path as folderitem)",                  &StubNoop),
};

// An event row carries only its declaration and no routine. Event does not parse the text as
// Method does, so a slip in a type or a parenthesis here still compiles.
constexpr EventDefinition kFileEvents[] = {
    Event("calculateSizeOfFile(fork as integer, estimating as boolean) as uint64"),
    Event("prepareFileForBurn as boolean"),
    Event("produceFile(fork as integer, buffer as memoryblock, Bufferlen as uint32, address as uint64, blocksize as uint32) as uint32"),
    Event("prepareFileForVerification as boolean"),
    Event("cleanupFileAfterBurn"),
};

// These values count up from 0 and are not bits to combine, unlike the masks of the base class.
constexpr ConstantDefinition kFileConstants[] = {
    Constant("DRFileForkData = 0"),
    Constant("DRFileForkResource = 1"),
};

// The result type is read after the closing parenthesis, so the "as" of a parameter is not
// mistaken for it. In "fileWithPath(path as string) as DRFileZRQ" the type is DRFileZRQ, not
// string, and the routine is StubReturnZero. The two fileWithPath rows differ only in the type of
// path.
constexpr MethodDefinition kFileShared[] = {
    Method("DRLinkTypeHardLink as string"),
    Method("DRLinkTypeSymbolicLink as string"),
    Method("DRLinkTypeFinderAlias as string"),
    Method("hardLinkPointingTo(original as DRFileZRQ, filesystem as string) as DRFileZRQ"),
    Method("symLinkPointingTo(original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Method("finderAliasPointingTo(original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Method("fileWithPath(path as string) as DRFileZRQ"),
    Method("fileWithPath(path as folderitem) as DRFileZRQ"),
    Method("linkWithLinkType(linkType as string, original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Method("virtualFileWithName(name as string, data as memoryblock) as DRFileZRQ"),
};

// Three kinds of routine meet here. "count as integer" gets StubReturnZero; makeVirtual, addChild
// and removeChild declare no result and get StubNoop; "children as DRFSObjectZRQ()" gets
// StubReturnEmptyArray because its type ends in "()". Without those parentheses it would be bound
// as a single object.
constexpr MethodDefinition kFolderMethods[] = {
    Method("count as integer"),
    Constructor("Constructor",                     &StubNoop),
    Constructor("Constructor(name as string)",     &StubNoop),
    Constructor("Constructor(path as folderitem)", &StubNoop),
    Method("makeVirtual"),
    Method("addChild(child as DRFSObjectZRQ)"),
    Method("removeChild(child as DRFSObjectZRQ)"),
    Method("children as DRFSObjectZRQ()"),
};

constexpr MethodDefinition kFolderShared[] = {
    Method("folderWithPath(path as string) as DRFolderZRQ"),
    Method("folderWithPath(path as folderitem) as DRFolderZRQ"),
    Method("virtualFolderWithName(name as string) as DRFolderZRQ"),
};

} // namespace

// The base class alone of the three has a data size (4) and its own constructor and destructor
// routines. These fields are separate from the "Constructor" row in its method list. constinit
// makes the compiler reject the record if it would need code at start-up to fill it, yet leaves it
// writable. The fields must keep the order in which ClassDefinition declares them.
constinit ClassDefinition gDRFSObjectZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRFSObjectZRQ",
    .superclassName = nullptr,
    .dataSize = 4,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kFSObjectMethods),
    .methodCount = CountOf(kFSObjectMethods),
    .constantList = ListOf(kFSObjectConstants),
    .constantCount = CountOf(kFSObjectConstants),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kFSObjectShared),
    .sharedMethodCount = CountOf(kFSObjectShared),
};

// The superclass is given as text, so the compiler does not check it against the name in
// gDRFSObjectZRQ; a new name there must be repeated here, in the folder record and in the
// declarations that mention it. This record adds no data of its own and leaves both routines
// empty.
constinit ClassDefinition gDRFileZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRFileZRQ",
    .superclassName = "DRFSObjectZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(),
    .destructorRoutine = Routine(),
    .methodList = ListOf(kFileMethods),
    .methodCount = CountOf(kFileMethods),
    .eventList = ListOf(kFileEvents),
    .eventCount = CountOf(kFileEvents),
    .constantList = ListOf(kFileConstants),
    .constantCount = CountOf(kFileConstants),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kFileShared),
    .sharedMethodCount = CountOf(kFileShared),
};

// The counts come from the arrays, 8 methods and 3 shared ones, so a new row needs no change here.
// Events and constants are left out because this class has no tables for them.
constinit ClassDefinition gDRFolderZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRFolderZRQ",
    .superclassName = "DRFSObjectZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(),
    .destructorRoutine = Routine(),
    .methodList = ListOf(kFolderMethods),
    .methodCount = CountOf(kFolderMethods),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kFolderShared),
    .sharedMethodCount = CountOf(kFolderShared),
};
