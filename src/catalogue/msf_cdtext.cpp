// DRMSFZRQ (a minute/second/frame time value) and DRCDTextBlockZRQ (a CD-Text block).
#include "catalogue/binding.h"
#include "catalogue/catalogue.h"

namespace {

// The template argument has to be this class's own record, because outside the fixed-offset build
// the position of the tested word is read from it. If registration stored 16 in forSystemUse,
// bytes 16 to 19 of the instance would be tested. The parameterless constructor makes no such
// test.
constexpr MethodDefinition kMSFMethods[] = {
    Constructor("Constructor(frames as integer)", CheckNotConstructedOf<gDRMSFZRQ>),
    Constructor("Constructor(s as string)",       CheckNotConstructedOf<gDRMSFZRQ>),
    Constructor("Constructor",                    &StubNoop),
    Member("minutes as integer"),
    Member("seconds as integer"),
    Member("frames as integer"),
    Member("sectors as integer"),
    Member("description as string"),
    Member("msfByAdding(value as DRMSFZRQ) as DRMSFZRQ"),
    Member("msfBySubtracting(value as DRMSFZRQ) as DRMSFZRQ"),
    Member("isEqualToMSF(value as DRMSFZRQ) as boolean"),
    Member("descriptionWithFormat(format as string) as string"),
};

// One factory for each constructor. A CD has 75 frames to the second, so a frames argument of 4575
// stands for 1 minute, 1 second and 0 frames.
constexpr MethodDefinition kMSFShared[] = {
    Member("msfWithFrames(frames as integer) as DRMSFZRQ"),
    Member("msfWithString(s as string) as DRMSFZRQ"),
    Member("msf as DRMSFZRQ"),
};

// Neither member is assignable, so a block's language and encoding can be read but not changed.
constexpr MethodDefinition kCDTextBlockMethods[] = {
    Constructor("Constructor", &StubNoop, kDefaultConstructorFlags),
    Member("language as string"),
    Member("encoding as integer"),
};

} // namespace

// The 4 bytes of data match the 32-bit word the constructor check reads, so dataSize must not
// shrink below that.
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

// No shared members, so that list and its count keep their defaults.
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
