/*
 * Answers the host's calls with fixed results: nothing, zero, false or an array without elements.
 * Two kinds of routine can raise a host exception instead: RaiseNilDevice whenever it is called,
 * and the constructor check when an instance's first data word is not zero. That word is only read
 * here, so passing the check leaves the instance as it was.
 */
#include "catalogue/routines.h"

#include <cstring>

#include "frame/host_api.h"
#include "hoststrings/exceptions.h"

namespace {
constexpr std::int32_t kObjectElementType = 4;

void RaiseIfConstructed(const char* data)
{
    std::uint32_t firstWord;
    // Copied rather than read through a cast pointer, which would break C++ aliasing rules and
    // assume 4-byte alignment.
    std::memcpy(&firstWord, data, sizeof firstWord);
    if (firstWord == 0)
        return;
    RaiseExceptionText("UnsupportedOperationException", "Constructor called too often. Object is already initialized.");
}
} // namespace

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

HostArray NewObjectArray(std::intptr_t upperBound)
{
    return RuntimeArrayCreateSingleDimBoundedArray(kObjectElementType, upperBound);
}

HostArray StubReturnEmptyArray()
{
    return NewObjectArray(-1);
}

#if defined(ZRQ_FIXED_DATA_OFFSET)
void CheckNotConstructed(void* instance)
{
    RaiseIfConstructed(static_cast<const char*>(instance) + ZRQ_FIXED_DATA_OFFSET);
}
#else
void CheckNotConstructedAt(void* instance, const ClassDefinition& owner)
{
    RaiseIfConstructed(static_cast<const char*>(instance) + FirstDataWordOffset(owner));
}
#endif

void RaiseNilDevice()
{
    RaiseExceptionText("NilObjectException", "device is nil");
}
