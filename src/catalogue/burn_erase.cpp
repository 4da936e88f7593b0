// DRBurnZRQ (a burn on a device) and DREraseZRQ (an erase on a device).
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// Member rows carry declaration text and flags, while a Constructor row also names the routine it
// runs. Here that is RaiseNilDevice, which takes no argument and so raises NilObjectException
// whatever device is passed. writeImageFile and writeLayout are overloads told apart by parameter
// type alone: a FolderItem or a String, one track or an array of them. kAssignable marks rows that
// can be set as well as read; status and device lack it.
constexpr MethodDefinition kBurnMethods[] = {
    Member("status as dictionary"),
    Member("properties as dictionary",                kAssignable),
    Member("writeImageFile(ImageFile as FolderItem) as boolean"),
    Member("writeImageFile(ImagePath as String) as boolean"),
    Member("writeLayout(track as DRTrackZRQ)"),
    Member("writeLayout(tracks() as DRTrackZRQ)"),
    Member("device as DRDeviceZRQ"),
    Member("abort"),
    Member("appendable as boolean",                   kAssignable),
    Member("verifyDisc as boolean",                   kAssignable),
    Member("completionAction as string",              kAssignable),
    Member("requestedBurnSpeed as single",            kAssignable),
    Constructor("Constructor(device as DRDeviceZRQ)", &RaiseNilDevice),
    Member("MediaCatalogNumber as memoryblock",       kAssignable),
    Member("BurnFailureAction as string",             kAssignable),
    Member("Overwrite as boolean",                    kAssignable),
    Member("UnderrunProtection as boolean",           kAssignable),
    Member("Testing as boolean",                      kAssignable),
    Member("DoubleLayerL0DataZoneBlocks as double",   kAssignable),
};

// Shared rows belong to the class and need no instance. burnForDevice returns a burn; the other 53
// take no parameter and return a string. Some are keys for the properties dictionary, such as
// DRBurnStrategyKey, some are values for such a key, such as DRBurnStrategyCDTAO, and others serve
// the status dictionary, as DRStatusStateKey and its value DRStatusStateDone do.
constexpr MethodDefinition kBurnShared[] = {
    Member("burnForDevice(device as DRDeviceZRQ) as DRBurnZRQ"),
    Member("DRBurnRequestedSpeedKey as string"),
    Member("DRBurnAppendableKey as string"),
    Member("DRBurnOverwriteDiscKey as string"),
    Member("DRBurnVerifyDiscKey as string"),
    Member("DRBurnCompletionActionKey as string"),
    Member("DRBurnUnderrunProtectionKey as string"),
    Member("DRBurnTestingKey as string"),
    Member("DRSynchronousBehaviorKey as string"),
    Member("DRBurnFailureActionKey as string"),
    Member("DRMediaCatalogNumberKey as string"),
    Member("DRBurnDoubleLayerL0DataZoneBlocksKey as string"),
    Member("DRBurnStrategyKey as string"),
    Member("DRBurnStrategyIsRequiredKey as string"),
    Member("DRCDTextKey as string"),
    Member("DRBurnCompletionActionEject as string"),
    Member("DRBurnCompletionActionMount as string"),
    Member("DRBurnFailureActionEject as string"),
    Member("DRBurnFailureActionNone as string"),
    Member("DRBurnStrategyCDTAO as string"),
    Member("DRBurnStrategyCDSAO as string"),
    Member("DRBurnStrategyDVDDAO as string"),
    Member("DRBurnStrategyBDDAO as string"),
    Member("DRBurnStatusChangedNotification as string"),
    Member("DRStatusStateKey as string"),
    Member("DRStatusPercentCompleteKey as string"),
    Member("DRStatusCurrentSessionKey as string"),
    Member("DRStatusCurrentTrackKey as string"),
    Member("DRStatusTotalSessionsKey as string"),
    Member("DRStatusTotalTracksKey as string"),
    Member("DRStatusCurrentSpeedKey as string"),
    Member("DRStatusEraseTypeKey as string"),
    Member("DRStatusStateNone as string"),
    Member("DRStatusStatePreparing as string"),
    Member("DRStatusStateVerifying as string"),
    Member("DRStatusStateDone as string"),
    Member("DRStatusStateFailed as string"),
    Member("DRStatusStateSessionOpen as string"),
    Member("DRStatusStateTrackOpen as string"),
    Member("DRStatusStateTrackWrite as string"),
    Member("DRStatusStateTrackClose as string"),
    Member("DRStatusStateSessionClose as string"),
    Member("DRStatusStateFinishing as string"),
    Member("DRStatusStateErasing as string"),
    Member("DRStatusProgressInfoKey as string"),
    Member("DRStatusProgressCurrentKPS as string"),
    Member("DRStatusProgressCurrentXFactor as string"),
    Member("DRErrorStatusKey as string"),
    Member("DRErrorStatusErrorKey as string"),
    Member("DRErrorStatusErrorStringKey as string"),
    Member("DRErrorStatusErrorInfoStringKey as string"),
    Member("DRErrorStatusSenseKey as string"),
    Member("DRErrorStatusSenseCodeStringKey as string"),
    Member("DRErrorStatusAdditionalSenseStringKey as string"),
};

// Adding or dropping a row stops the build until the count held under this class name agrees: the
// table has 19 rows, so methods must be 19. Counts are all that is compared here, so row order and
// wording need their own care.
static_assert(std::size(kBurnMethods) == ShapeOf("DRBurnZRQ").methods);
// The shared table is counted apart from the instance table: burnForDevice and 53 strings make 54.
static_assert(std::size(kBurnShared) == ShapeOf("DRBurnZRQ").sharedMethods);

// start takes no parameter, so what kind of erase is wanted has to be set through eraseType or
// properties, the two assignable rows.
constexpr MethodDefinition kEraseMethods[] = {
    Member("device as DRDeviceZRQ"),
    Member("start"),
    Member("status as dictionary"),
    Member("properties as dictionary",                kAssignable),
    Member("eraseType as string",                     kAssignable),
    Constructor("Constructor(device as DRDeviceZRQ)", &CheckNotConstructed),
};

// DREraseTypeQuick and DREraseTypeComplete are the values for eraseType; DREraseTypeKey is the key
// that holds the same choice in the properties dictionary.
constexpr MethodDefinition kEraseShared[] = {
    Member("DREraseTypeKey as string"),
    Member("DREraseTypeQuick as string"),
    Member("DREraseTypeComplete as string"),
    Member("DREraseStatusChangedNotification as string"),
    Member("eraseForDevice(device as DRDeviceZRQ) as DREraseZRQ"),
};

// Six instance rows, the constructor included, since it sits in the same table as the members.
static_assert(std::size(kEraseMethods) == ShapeOf("DREraseZRQ").methods);
static_assert(std::size(kEraseShared) == ShapeOf("DREraseZRQ").sharedMethods);

} // namespace

// Left writable because registration fills in forSystemUse, yet constinit, so the record is
// complete before any dynamic initialiser runs and kCatalogue can point at it from another source
// file. constructorRoutine is separate from the Constructor row of kBurnMethods: the first does
// nothing, the second raises.
constinit ClassDefinition gDRBurnZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRBurnZRQ",
    .superclassName = nullptr,
    .dataSize = 4,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kBurnMethods),
    .methodCount = CountOf(kBurnMethods),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kBurnShared),
    .sharedMethodCount = CountOf(kBurnShared),
};

// Each list and its count must come from the same array. Pairing the 5 rows of kEraseShared with
// the count of kEraseMethods, 6, would send a reader one row past the end.
constinit ClassDefinition gDREraseZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DREraseZRQ",
    .superclassName = nullptr,
    .dataSize = 4,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kEraseMethods),
    .methodCount = CountOf(kEraseMethods),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kEraseShared),
    .sharedMethodCount = CountOf(kEraseShared),
};
