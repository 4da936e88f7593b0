// The shorter record layout of hosts before 2012 (definition version 9).
#pragma once

#include <cstdint>

#include "frame/records.h"

// A new block (AllocZeroed, released by the caller) holding the class in the legacy layout,
// whose lists point to new legacy arrays that live as long as the process. Null when the
// block or the array of a list with entries cannot be had; nothing it made is kept then.
LegacyClassDefinition* ConvertToLegacyLayout(const ClassDefinition* record);

// A new legacy array with the leading fields of each of the count records, or null: for an
// empty list, for a wrong pair (reported), and when the array cannot be had.
const LegacyPropertyDefinition* FixProperties(const PropertyDefinition* list, RecordCount count);
const LegacyMethodDefinition* FixMethods(const MethodDefinition* list, RecordCount count);
const LegacyConstantDefinition* FixConstants(const ConstantDefinition* list, RecordCount count);
const LegacyEventDefinition* FixEvents(const EventDefinition* list, RecordCount count);
