// The setup panels DRSetupPanelZRQ, DRBurnSetupPanelZRQ and DREraseSetupPanelZRQ, and the
// progress panels DRBurnProgressPanelZRQ and DREraseProgressPanelZRQ.
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// runSetupPanel is the one member with a result, an integer to compare with NSOKButton and
// NSCancelButton. The others are commands that return nothing.
constexpr MethodDefinition kSetupPanelMethods[] = {
    Constructor("Constructor", &StubNoop, kDefaultConstructorFlags),
    Member("ok"),
    Member("cancel"),
    Member("eject"),
    Member("open"),
    Member("close"),
    Member("runSetupPanel as integer"),
};

// Declared on the base class because they concern the choice of a device, which burn and erase
// panels have in common; neither subclass record lists events of its own. determineBestDevice
// compares two devices at a time and returns one of them. DeviceContainsSuitableMedia answers
// twice, through its boolean and through prompt, which is byref so that the handler can write to
// it.
constexpr EventDefinition kSetupPanelEvents[] = {
    Event("DeviceCouldBeTarget(device as DRDeviceZRQ) as boolean"),
    Event("DeviceSelectionChanged(device as DRDeviceZRQ)"),
    Event("SetupPanelShouldHandleMediaReservations as boolean"),
    Event("DeviceContainsSuitableMedia(device as DRDeviceZRQ, byref prompt as string) as boolean"),
    Event("determineBestDevice(deviceA as DRDeviceZRQ, deviceB as DRDeviceZRQ) as DRDeviceZRQ"),
};

// The AppKit button codes, so cancelling gives 0 and can be tested as false.
constexpr ConstantDefinition kSetupPanelConstants[] = {
    Constant("NSCancelButton = 0"),
    Constant("NSOKButton = 1"),
};

// The setters shape what the panel offers, and burnObject hands over the resulting burn. Despite
// their names, burnSpeed, appendable and completionAction declare no result: they are actions of
// the panel's controls, and the settings themselves are read from the DRBurnZRQ.
constexpr MethodDefinition kBurnSetupPanelMethods[] = {
    Member("setDefaultButtonTitle(title as string)"),
    Member("setCanSelectTestBurn(flag as boolean)"),
    Member("setCanSelectAppendableMedia(flag as boolean)"),
    Member("burnObject as DRBurnZRQ"),
    Constructor("Constructor", &StubNoop),
    Member("expand"),
    Member("burnSpeed"),
    Member("appendable"),
    Member("completionAction"),
    Member("testBurn"),
    Member("verifyBurn"),
};

constexpr MethodDefinition kBurnSetupPanelShared[] = {
    Member("DRBurnSetupPanelDefaultButtonDefaultTitle as string"),
};

// No options to configure here; the choices are carried by the DREraseZRQ that eraseObject
// returns.
constexpr MethodDefinition kEraseSetupPanelMethods[] = {
    Constructor("Constructor", &StubNoop),
    Member("eraseObject as DREraseZRQ"),
};

// The eight begin rows are three choices of two: sheet or free panel, burn or image file, and then
// one track or an array, or a folderitem or a string. Sheet forms add docWindow, the window they
// attach to. Image file forms return a boolean, while burn forms return nothing, so a caller can
// test the start of the former alone.
constexpr MethodDefinition kBurnProgressPanelMethods[] = {
    Member("beginProgressSheetForBurn(burn as DRBurnZRQ, track as DRTrackZRQ, docWindow as NSWindowZRQ)"),
    Member("beginProgressSheetForBurn(burn as DRBurnZRQ, tracks() as DRTrackZRQ, docWindow as NSWindowZRQ)"),
    Member("beginProgressSheetForImageFile(burn as DRBurnZRQ, file as folderitem, docWindow as NSWindowZRQ) as boolean"),
    Member("beginProgressSheetForImageFile(burn as DRBurnZRQ, file as string, docWindow as NSWindowZRQ) as boolean"),
    Member("beginProgressPanelForBurn(burn as DRBurnZRQ, track as DRTrackZRQ)"),
    Member("beginProgressPanelForBurn(burn as DRBurnZRQ, tracks() as DRTrackZRQ)"),
    Member("beginProgressPanelForImageFile(burn as DRBurnZRQ, file as folderitem) as boolean"),
    Member("beginProgressPanelForImageFile(burn as DRBurnZRQ, file as string) as boolean"),
    Constructor("Constructor",                 CheckNotConstructedOf<gDRBurnProgressPanelZRQ>),
    Member("Description as string",            kAssignable),
    Member("VerboseProgressStatus as boolean", kAssignable),
    Member("stopBurn"),
};

// The first two events carry nothing and expect no answer. The third passes the burn and returns a
// boolean, so its handler takes part in what follows.
constexpr EventDefinition kBurnProgressPanelEvents[] = {
    Event("burnProgressPanelWillBegin"),
    Event("burnProgressPanelDidFinish"),
    Event("burnProgressPanelBurnDidFinish(burn as DRBurnZRQ) as boolean"),
};

// Names for observers of the same two moments as the first two events. The end of the burn itself
// has an event but no notification in this table.
constexpr MethodDefinition kBurnProgressPanelShared[] = {
    Member("DRBurnProgressPanelDidFinishNotification as string"),
    Member("DRBurnProgressPanelWillBeginNotification as string"),
};

// An erase has no tracks and no image file, so one panel form and one sheet form are enough where
// the burn panel needs eight.
constexpr MethodDefinition kEraseProgressPanelMethods[] = {
    Constructor("Constructor",      CheckNotConstructedOf<gDREraseProgressPanelZRQ>),
    Member("Description as string", kAssignable),
    Member("beginProgressPanelForErase(erase as DREraseZRQ)"),
    Member("beginProgressSheetForErase(erase as DREraseZRQ, docWindow as NSWindowZRQ)"),
};

// Same three steps as the burn panel, with the DREraseZRQ passed in the last.
constexpr EventDefinition kEraseProgressPanelEvents[] = {
    Event("eraseProgressPanelWillBegin"),
    Event("eraseProgressPanelDidFinish"),
    Event("eraseProgressPanelEraseDidFinish(erase as DREraseZRQ) as boolean"),
};

constexpr MethodDefinition kEraseProgressPanelShared[] = {
    Member("DREraseProgressPanelWillBeginNotification as string"),
    Member("DREraseProgressPanelDidFinishNotification as string"),
};

} // namespace

// NSPanelZRQ is not in kCatalogue, so the host has to know that class from another source than
// this catalogue. Both routines are given here, and the two derived setup panels name none.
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

// kCatalogue lists this record ahead of its superclass, which works only while the link is a name
// and not a pointer to a registered class.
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

// Lists methods only; the events and the button constants come from DRSetupPanelZRQ.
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

// Derives from NSPanelZRQ directly, so none of the device selection events of the setup panels
// apply to it.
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

// Built like the burn progress panel, so a change to the fields of one record usually has to be
// made in both.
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
