// DRFSObjectZRQ (a file or folder of a disc layout) and its subclasses DRFileZRQ and DRFolderZRQ.
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// Names and masks come in pairs, one side settable and the other read-only: specificNames against
// mangledNames, explicitFilesystemMask against effectiveFilesystemMask. specificNameForFilesystem
// is assignable although it has a parameter, so an assignment must still say which filesystem it
// is for. setProperty takes the value before the key, whereas propertyForKey starts with the key.
// The constructor carries kDefaultConstructorFlags, which the parameterless constructors of the
// two subclasses do not, so rows can't be copied between these tables unchecked.
constexpr MethodDefinition kFSObjectMethods[] = {
    Constructor("Constructor",                                          &StubNoop, kDefaultConstructorFlags),
    Member("propertiesForFilesystem(filesystem as string, mergeWithOtherFilesystems as boolean) as dictionary"),
    Member("setProperties(Value as dictionary, filesystem as string)"),
    Member("propertyForKey(key as string, filesystem as string, mergeWithOtherFilesystems as boolean) as variant"),
    Member("setProperty(Value as variant, key as string, filesystem as string)"),
    Member("specificNames as dictionary",                               kAssignable),
    Member("mangledNames as dictionary"),
    Member("parent as DRFolderZRQ"),
    Member("sourcePath as string"),
    Member("baseName as string",                                        kAssignable),
    Member("isVirtual as boolean"),
    Member("specificNameForFilesystem(filesystem as string) as string", kAssignable),
    Member("mangledNameForFilesystem(filesystem as string) as string"),
    Member("explicitFilesystemMask as integer",                         kAssignable),
    Member("effectiveFilesystemMask as integer"),
};

// Each value is a single bit, so filesystems combine in one integer for the two mask members:
// Joliet with HFS+ is 2 + 8 = 10, and all four together are 15. A further filesystem would have to
// take 16, not 9.
constexpr ConstantDefinition kFSObjectConstants[] = {
    Constant("DRFilesystemInclusionMaskISO9660 = 1"),
    Constant("DRFilesystemInclusionMaskJoliet = 2"),
    Constant("DRFilesystemInclusionMaskUDF = 4"),
    Constant("DRFilesystemInclusionMaskHFSPlus = 8"),
};

// All of these are strings read without a parameter, but they play different parts in the calls of
// kFSObjectMethods. DRISO9660, DRJoliet, DRHFSPlus, DRUDF and DRAllFilesystems go in the
// filesystem argument; names such as DRCreationDate and DRPosixUID go in the key argument;
// DRUDFVersion102 and DRUDFVersion150 are values to store under DRUDFWriteVersion.
constexpr MethodDefinition kFSObjectShared[] = {
    Member("DRAllFilesystems as string"),
    Member("DRISO9660 as string"),
    Member("DRISO9660LevelOne as string"),
    Member("DRISO9660LevelTwo as string"),
    Member("DRJoliet as string"),
    Member("DRHFSPlus as string"),
    Member("DRUDF as string"),
    Member("DRISO9660VersionNumber as string"),
    Member("DRInvisible as string"),
    Member("DRCreationDate as string"),
    Member("DRContentModificationDate as string"),
    Member("DRAttributeModificationDate as string"),
    Member("DRAccessDate as string"),
    Member("DRBackupDate as string"),
    Member("DREffectiveDate as string"),
    Member("DRExpirationDate as string"),
    Member("DRRecordingDate as string"),
    Member("DRPosixFileMode as string"),
    Member("DRPosixUID as string"),
    Member("DRPosixGID as string"),
    Member("DRHFSPlusTextEncodingHint as string"),
    Member("DRHFSPlusCatalogNodeID as string"),
    Member("DRMacFileType as string"),
    Member("DRMacFileCreator as string"),
    Member("DRMacWindowBounds as string"),
    Member("DRMacIconLocation as string"),
    Member("DRMacScrollPosition as string"),
    Member("DRMacWindowView as string"),
    Member("DRMacFinderFlags as string"),
    Member("DRMacExtendedFinderFlags as string"),
    Member("DRMacFinderHideExtension as string"),
    Member("DRUDFWriteVersion as string"),
    Member("DRUDFVersion102 as string"),
    Member("DRUDFVersion150 as string"),
    Member("DRUDFPrimaryVolumeDescriptorNumber as string"),
    Member("DRUDFVolumeSequenceNumber as string"),
    Member("DRUDFMaxVolumeSequenceNumber as string"),
    Member("DRUDFInterchangeLevel as string"),
    Member("DRUDFMaxInterchangeLevel as string"),
    Member("DRUDFApplicationIdentifierSuffix as string"),
    Member("DRUDFVolumeSetIdentifier as string"),
    Member("DRUDFVolumeSetTimestamp as string"),
    Member("DRUDFVolumeSetImplementationUse as string"),
    Member("DRUDFRealTimeFile as string"),
    Member("DRUDFExtendedFilePermissions as string"),
};

// The overload is chosen by argument type, so a lone string is taken as a name and a folderitem as
// a path. A path held in a string therefore belongs to the shared fileWithPath, not to a
// constructor. All four run StubNoop and leave the instance untouched.
constexpr MethodDefinition kFileMethods[] = {
    Constructor("Constructor",                                      &StubNoop),
    Constructor("Constructor(name as string, data as memoryblock)", &StubNoop),
    Constructor("Constructor(name as string)",                      &StubNoop),
    Constructor("Constructor(path as folderitem)",                  &StubNoop),
};

// Event rows hold text and no routine, as the code that answers them belongs to the user of the
// class. Sizes and addresses are 64-bit but Bufferlen is 32-bit, so one produceFile call can cover
// at most 4294967295 bytes, and a larger file needs several calls at rising addresses.
constexpr EventDefinition kFileEvents[] = {
    Event("calculateSizeOfFile(fork as integer, estimating as boolean) as uint64"),
    Event("prepareFileForBurn as boolean"),
    Event("produceFile(fork as integer, buffer as memoryblock, Bufferlen as uint32, address as uint64, blocksize as uint32) as uint32"),
    Event("prepareFileForVerification as boolean"),
    Event("cleanupFileAfterBurn"),
};

// Values for the fork parameter of calculateSizeOfFile and produceFile. They are plain
// alternatives, not bits to combine like the filesystem masks: data is 0, so adding it to resource
// would still give 1.
constexpr ConstantDefinition kFileConstants[] = {
    Constant("DRFileForkData = 0"),
    Constant("DRFileForkResource = 1"),
};

// hardLinkPointingTo accepts a DRFileZRQ alone, while the symbolic link and Finder alias forms
// accept any DRFSObjectZRQ and so folders too. linkWithLinkType has the wider parameter for all
// three link types, so its declaration does not hold a hard link to files.
constexpr MethodDefinition kFileShared[] = {
    Member("DRLinkTypeHardLink as string"),
    Member("DRLinkTypeSymbolicLink as string"),
    Member("DRLinkTypeFinderAlias as string"),
    Member("hardLinkPointingTo(original as DRFileZRQ, filesystem as string) as DRFileZRQ"),
    Member("symLinkPointingTo(original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Member("finderAliasPointingTo(original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Member("fileWithPath(path as string) as DRFileZRQ"),
    Member("fileWithPath(path as folderitem) as DRFileZRQ"),
    Member("linkWithLinkType(linkType as string, original as DRFSObjectZRQ, filesystem as string) as DRFileZRQ"),
    Member("virtualFileWithName(name as string, data as memoryblock) as DRFileZRQ"),
};

// Children are typed as the base class, which lets files and folders be nested and returned in one
// array. The parentheses after the type in children make the result an array; in a parameter they
// follow the name instead, as in tracks() of writeLayout. DiscRecording takes children into
// virtual folders only, hence makeVirtual for a folder that came from a path.
constexpr MethodDefinition kFolderMethods[] = {
    Member("count as integer"),
    Constructor("Constructor",                     &StubNoop),
    Constructor("Constructor(name as string)",     &StubNoop),
    Constructor("Constructor(path as folderitem)", &StubNoop),
    Member("makeVirtual"),
    Member("addChild(child as DRFSObjectZRQ)"),
    Member("removeChild(child as DRFSObjectZRQ)"),
    Member("children as DRFSObjectZRQ()"),
};

// Two of these match the constructors with a parameter: virtualFolderWithName the one taking a
// name, folderWithPath the one taking a folderitem. The string form of folderWithPath has no
// constructor beside it.
constexpr MethodDefinition kFolderShared[] = {
    Member("folderWithPath(path as string) as DRFolderZRQ"),
    Member("folderWithPath(path as folderitem) as DRFolderZRQ"),
    Member("virtualFolderWithName(name as string) as DRFolderZRQ"),
};

} // namespace

// The root of the three, with 4 bytes of data. Designated initialisers must keep the field order
// of ClassDefinition, which is why the constants stand between the methods and classFlags.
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

// The superclass is linked by text, so this string must match the name in gDRFSObjectZRQ exactly;
// a misspelling would still compile. dataSize is 0 because the class adds no data to what its
// superclass declares, and Routine() names no constructor or destructor routine of its own.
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

// Events and constants are left out here and keep their defaults, so the fork values and file
// production events belong to DRFileZRQ alone and are not shared through the base class.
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
