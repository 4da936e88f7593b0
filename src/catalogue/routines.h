// The member routines that every member, setter, constructor and destructor of the catalogue
// is bound to: seven shared by all, and the constructor check, which is one routine on the
// i686 Windows part and one per class that uses it elsewhere (CheckNotConstructedOf below).
// Each ignores the arguments the host passes (the caller removes them) except the check, which
// reads the instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

void StubNoop();
std::intptr_t StubReturnZero();  // 0, or a null handle of a string or object
bool StubReturnFalse();
double StubReturnZeroReal();     // single and double alike
std::uint64_t StubReturnZero64();
HostArray StubReturnEmptyArray(); // a new host array with no elements, or null
void RaiseNilDevice();

// A new host array of objects with the given upper bound (-1: no elements), or null.
HostArray NewObjectArray(std::intptr_t upperBound);

// Where the data of an instance of a class begins, counted from the address the host passes.
// The i686 Windows product keeps its host's fixed header of 24 bytes (the build defines
// ZRQ_FIXED_DATA_OFFSET for that part alone); every other part asks the class record, whose
// forSystemUse word the host fills in at registration (the tables declare 0).
#if defined(ZRQ_FIXED_DATA_OFFSET)
inline std::size_t FirstDataWordOffset(const ClassDefinition&)
{
    return ZRQ_FIXED_DATA_OFFSET;
}
#else
inline std::size_t FirstDataWordOffset(const ClassDefinition& owner)
{
    return static_cast<std::size_t>(owner.forSystemUse);
}
#endif

// The constructor routine of a class that tests its instance, CheckNotConstructedOf<gDRTrackZRQ>:
// it raises "UnsupportedOperationException" when the first 32-bit data word of the instance,
// for that class, is not 0, and never writes the word. The product needs no class to find the
// word, so all its classes share one routine.
#if defined(ZRQ_FIXED_DATA_OFFSET)
void CheckNotConstructed(void* instance);
template <ClassDefinition&>
inline constexpr void (*CheckNotConstructedOf)(void*) = &CheckNotConstructed;
#else
void CheckNotConstructedAt(void* instance, const ClassDefinition& owner);
template <ClassDefinition& Owner>
void CheckNotConstructed(void* instance)
{
    CheckNotConstructedAt(instance, Owner);
}
template <ClassDefinition& Owner>
inline constexpr void (*CheckNotConstructedOf)(void*) = &CheckNotConstructed<Owner>;
#endif
