// The setup panels DRSetupPanelZRQ, DRBurnSetupPanelZRQ and DREraseSetupPanelZRQ, and the
// progress panels DRBurnProgressPanelZRQ and DREraseProgressPanelZRQ.
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// The burn and erase setup panels name DRSetupPanelZRQ as their superclass, so a change to these
// rows reaches all three classes.
constexpr MethodDefinition kSetupPanelMethods[] = {
    Constructor("Constructor", &StubNoop, kDefaultConstructorFlags),
    Method("ok"),
    Method("cancel"),
    Method("eject"),
    Method("open"),
    Method("close"),
    Method("runSetupPanel as integer"),
};

// An event row is a declaration with no routine bound to it, because the handler belongs to user
// code. The byref prompt lets a handler hand back a text besides its boolean answer. The burn and
// erase setup panels have no event list of their own and rely on this one.
constexpr EventDefinition kSetupPanelEvents[] = {
    Event("DeviceCouldBeTarget(device as DRDeviceZRQ) as boolean"),
    Event("DeviceSelectionChanged(device as DRDeviceZRQ)"),
    Event("SetupPanelShouldHandleMediaReservations as boolean"),
    Event("DeviceContainsSuitableMedia(device as DRDeviceZRQ, byref prompt as string) as boolean"),
    Event("determineBestDevice(deviceA as DRDeviceZRQ, deviceB as DRDeviceZRQ) as DRDeviceZRQ"),
};

// Name and value travel in one declaration text. A result of 0, which is also what StubReturnZero
// gives, therefore equals NSCancelButton and not NSOKButton.
constexpr ConstantDefinition kSetupPanelConstants[] = {
    Constant("NSCancelButton = 0"),
    Constant("NSOKButton = 1"),
};

// The rows from expand to verifyBurn declare neither parameters nor a result, and adding either
// changes the signature that user code is written against. The constructor is given no
// kDefaultConstructorFlags, unlike the one in kSetupPanelMethods.
constexpr MethodDefinition kBurnSetupPanelMethods[] = {
    Method("setDefaultButtonTitle(title as string)"),
    Method("setCanSelectTestBurn(flag as boolean)"),
    Method("setCanSelectAppendableMedia(flag as boolean)"),
    Method("burnObject as DRBurnZRQ"),
    Constructor("Constructor", &StubNoop),
    Method("expand"),
    Method("burnSpeed"),
    Method("appendable"),
    Method("completionAction"),
    Method("testBurn"),
    Method("verifyBurn"),
};

// Being shared, the default title can be asked for before a panel exists.
constexpr MethodDefinition kBurnSetupPanelShared[] = {
    Method("DRBurnSetupPanelDefaultButtonDefaultTitle as string"),
};

constexpr MethodDefinition kEraseSetupPanelMethods[] = {
    Constructor("Constructor", &StubNoop),
    Method("eraseObject as DREraseZRQ"),
};

// Overloads share a name and are told apart by parameter types alone: track against tracks() for a
// burn, folderitem against string for an image file. The image file forms give a boolean, the burn
// forms nothing. kAssignable marks the two members that user code may also set. The check must
// name gDRBurnProgressPanelZRQ, the owner of this table, because its per-class form finds the data
// word through that record.
constexpr MethodDefinition kBurnProgressPanelMethods[] = {
    Method("beginProgressSheetForBurn(burn as DRBurnZRQ, track as DRTrackZRQ, docWindow as NSWindowZRQ)"),
    Method("beginProgressSheetForBurn(burn as DRBurnZRQ, tracks() as DRTrackZRQ, docWindow as NSWindowZRQ)"),
    Method("beginProgressSheetForImageFile(burn as DRBurnZRQ, file as folderitem, docWindow as NSWindowZRQ) as boolean"),
    Method("beginProgressSheetForImageFile(burn as DRBurnZRQ, file as string, docWindow as NSWindowZRQ) as boolean"),
    Method("beginProgressPanelForBurn(burn as DRBurnZRQ, track as DRTrackZRQ)"),
    Method("beginProgressPanelForBurn(burn as DRBurnZRQ, tracks() as DRTrackZRQ)"),
    Method("beginProgressPanelForImageFile(burn as DRBurnZRQ, file as folderitem) as boolean"),
    Method("beginProgressPanelForImageFile(burn as DRBurnZRQ, file as string) as boolean"),
    Constructor("Constructor",                 CheckNotConstructedOf<gDRBurnProgressPanelZRQ>),
    Method("Description as string",            kAssignable),
    Method("VerboseProgressStatus as boolean", kAssignable),
    Method("stopBurn"),
};

// Only the last event passes the burn and takes a boolean back; the first two carry no data either
// way.
constexpr EventDefinition kBurnProgressPanelEvents[] = {
    Event("burnProgressPanelWillBegin"),
    Event("burnProgressPanelDidFinish"),
    Event("burnProgressPanelBurnDidFinish(burn as DRBurnZRQ) as boolean"),
};

constexpr MethodDefinition kBurnProgressPanelShared[] = {
    Method("DRBurnProgressPanelDidFinishNotification as string"),
    Method("DRBurnProgressPanelWillBeginNotification as string"),
};

// One panel form and one sheet form, which adds docWindow; neither returns a value, so user code
// learns of the end through the events below.
constexpr MethodDefinition kEraseProgressPanelMethods[] = {
    Constructor("Constructor",      CheckNotConstructedOf<gDREraseProgressPanelZRQ>),
    Method("Description as string", kAssignable),
    Method("beginProgressPanelForErase(erase as DREraseZRQ)"),
    Method("beginProgressSheetForErase(erase as DREraseZRQ, docWindow as NSWindowZRQ)"),
};

// Matches the burn panel's events row for row, with the erase object in place of the burn.
constexpr EventDefinition kEraseProgressPanelEvents[] = {
    Event("eraseProgressPanelWillBegin"),
    Event("eraseProgressPanelDidFinish"),
    Event("eraseProgressPanelEraseDidFinish(erase as DREraseZRQ) as boolean"),
};

constexpr MethodDefinition kEraseProgressPanelShared[] = {
    Method("DREraseProgressPanelWillBeginNotification as string"),
    Method("DREraseProgressPanelDidFinishNotification as string"),
};

} // namespace

// The superclass is linked by its name as text, so the compiler catches no misspelling. Designated
// initialisers must follow the order in which ClassDefinition declares its members, so a new list
// has to be slotted in at its own place.
constinit ClassDefinition gDRSetupPanelZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRSetupPanelZRQ",
    .superclassName = "NSPanelZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kSetupPanelMethods),
    .methodCount = CountOf(kSetupPanelMethods),
    .eventList = ListOf(kSetupPanelEvents),
    .eventCount = CountOf(kSetupPanelEvents),
    .constantList = ListOf(kSetupPanelConstants),
    .constantCount = CountOf(kSetupPanelConstants),
    .classFlags = kClassFlags,
};

// Routine() is given no function here, whereas the superclass record binds StubNoop for both
// construction and destruction.
constinit ClassDefinition gDRBurnSetupPanelZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRBurnSetupPanelZRQ",
    .superclassName = "DRSetupPanelZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(),
    .destructorRoutine = Routine(),
    .methodList = ListOf(kBurnSetupPanelMethods),
    .methodCount = CountOf(kBurnSetupPanelMethods),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kBurnSetupPanelShared),
    .sharedMethodCount = CountOf(kBurnSetupPanelShared),
};

constinit ClassDefinition gDREraseSetupPanelZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DREraseSetupPanelZRQ",
    .superclassName = "DRSetupPanelZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(),
    .destructorRoutine = Routine(),
    .methodList = ListOf(kEraseSetupPanelMethods),
    .methodCount = CountOf(kEraseSetupPanelMethods),
    .classFlags = kClassFlags,
};

// Each count comes from CountOf on the same array as its list, so a row added to a table needs no
// edit here. If the two named different arrays, the host would be told of too few or too many
// rows.
constinit ClassDefinition gDRBurnProgressPanelZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRBurnProgressPanelZRQ",
    .superclassName = "NSPanelZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kBurnProgressPanelMethods),
    .methodCount = CountOf(kBurnProgressPanelMethods),
    .eventList = ListOf(kBurnProgressPanelEvents),
    .eventCount = CountOf(kBurnProgressPanelEvents),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kBurnProgressPanelShared),
    .sharedMethodCount = CountOf(kBurnProgressPanelShared),
};

// The burn and erase tables have the same element types, so naming a kBurnProgressPanel table here
// by mistake would still compile.
constinit ClassDefinition gDREraseProgressPanelZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DREraseProgressPanelZRQ",
    .superclassName = "NSPanelZRQ",
    .dataSize = 0,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kEraseProgressPanelMethods),
    .methodCount = CountOf(kEraseProgressPanelMethods),
    .eventList = ListOf(kEraseProgressPanelEvents),
    .eventCount = CountOf(kEraseProgressPanelEvents),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kEraseProgressPanelShared),
    .sharedMethodCount = CountOf(kEraseProgressPanelShared),
};
