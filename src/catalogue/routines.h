// The eight member routines that every member, setter, constructor and destructor of the
// catalogue is bound to. Each ignores the arguments the host passes (the caller removes them)
// except CheckNotConstructed, which reads the instance.
#pragma once

#include <cstdint>

#include "frame/records.h"

void StubNoop();
std::intptr_t StubReturnZero();  // 0, or a null handle of a string or object
bool StubReturnFalse();
double StubReturnZeroReal();     // single and double alike
std::uint64_t StubReturnZero64();
HostArray StubReturnEmptyArray(); // a new host array with no elements, or null
void CheckNotConstructed(void* instance);
void RaiseNilDevice();

// A new host array of objects with the given upper bound (-1: no elements), or null.
HostArray NewObjectArray(std::int32_t upperBound);

// The first data word of an instance, 24 bytes from the start of what the host passes.
inline constexpr std::size_t kFirstDataWordOffset = 24;
