#include "catalogue/routines.h"

#include <cstring>

#include "frame/host_api.h"
#include "hoststrings/exceptions.h"

namespace {
constexpr std::int32_t kObjectElementType = 4;
}

void StubNoop() {}

std::intptr_t StubReturnZero()
{
    return 0;
}

bool StubReturnFalse()
{
    return false;
}

double StubReturnZeroReal()
{
    return 0.0;
}

std::uint64_t StubReturnZero64()
{
    return 0;
}

HostArray NewObjectArray(std::int32_t upperBound)
{
    return RuntimeArrayCreateSingleDimBoundedArray(kObjectElementType, upperBound);
}

HostArray StubReturnEmptyArray()
{
    return NewObjectArray(-1);
}

void CheckNotConstructed(void* instance)
{
    std::uint32_t firstWord;
    std::memcpy(&firstWord, static_cast<const char*>(instance) + kFirstDataWordOffset, sizeof firstWord);
    if (firstWord == 0)
        return;
    RaiseExceptionText("UnsupportedOperationException", "Constructor called too often. Object is already initialized.");
}

void RaiseNilDevice()
{
    RaiseExceptionText("NilObjectException", "device is nil");
}
