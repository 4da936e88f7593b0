// Checking a class record and handing it to the host.
#pragma once

#include <cstdint>

#include "frame/records.h"

// Checks the record, writing one line per inconsistency, rounds its data size up to a
// multiple of 16 and hands it to the host: as it is with the host's definition version, or
// rewritten into the legacy layout for definition version 9. Null is reported and skipped.
void RegisterClassChecked(ClassDefinition* record);

void CheckAttributes(const char* ownerName, const char* memberName, const Attribute* list, RecordCount count);
void CheckMethods(const char* className, const MethodDefinition* list, RecordCount count);
void CheckProperties(const char* className, const PropertyDefinition* list, RecordCount count);
void CheckConstants(const char* className, const ConstantDefinition* list, RecordCount count);
void CheckEvents(const char* className, const EventDefinition* list, RecordCount count);
