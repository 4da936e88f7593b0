// DRMSFZRQ (a minute/second/frame time value) and DRCDTextBlockZRQ (a CD-Text block).
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// Both constructors that take an argument run the check. Outside the fixed-offset build it finds
// the data word through the class named in the template argument, so a row copied to another class
// must name that class instead. The plain constructor goes to StubNoop and tests nothing.
constexpr MethodDefinition kMSFMethods[] = {
    Constructor("Constructor(frames as integer)", CheckNotConstructedOf<gDRMSFZRQ>),
    Constructor("Constructor(s as string)",       CheckNotConstructedOf<gDRMSFZRQ>),
    Constructor("Constructor",                    &StubNoop),
    Method("minutes as integer"),
    Method("seconds as integer"),
    Method("frames as integer"),
    Method("sectors as integer"),
    Method("description as string"),
    Method("msfByAdding(value as DRMSFZRQ) as DRMSFZRQ"),
    Method("msfBySubtracting(value as DRMSFZRQ) as DRMSFZRQ"),
    Method("isEqualToMSF(value as DRMSFZRQ) as boolean"),
    Method("descriptionWithFormat(format as string) as string"),
};

// These rows go into sharedMethodList, so user code calls them on the class, without an instance.
constexpr MethodDefinition kMSFShared[] = {
    Method("msfWithFrames(frames as integer) as DRMSFZRQ"),
    Method("msfWithString(s as string) as DRMSFZRQ"),
    Method("msf as DRMSFZRQ"),
};

constexpr MethodDefinition kCDTextBlockMethods[] = {
    Constructor("Constructor", &StubNoop, kDefaultConstructorFlags),
    Method("language as string"),
    Method("encoding as integer"),
};

} // namespace

// Four bytes of data hold the one 32-bit word that the constructor check reads. The record is
// constinit but not const, because the host writes forSystemUse into it at registration.
constinit ClassDefinition gDRMSFZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRMSFZRQ",
    .superclassName = nullptr,
    .dataSize = 4,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kMSFMethods),
    .methodCount = CountOf(kMSFMethods),
    .classFlags = kClassFlags,
    .sharedMethodList = ListOf(kMSFShared),
    .sharedMethodCount = CountOf(kMSFShared),
};

// With no shared methods, the shared list and its count are both left out; setting just one of a
// pair makes the legacy conversion report wrong parameters.
constinit ClassDefinition gDRCDTextBlockZRQ = {
    .version = kCurrentREALControlVersion,
    .name = "DRCDTextBlockZRQ",
    .superclassName = nullptr,
    .dataSize = 4,
    .forSystemUse = 0,
    .constructorRoutine = Routine(&StubNoop),
    .destructorRoutine = Routine(&StubNoop),
    .methodList = ListOf(kCDTextBlockMethods),
    .methodCount = CountOf(kCDTextBlockMethods),
    .classFlags = kClassFlags,
};
