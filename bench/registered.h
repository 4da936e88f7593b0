// The records a start-up handed over, as the harness reads them: a class and a member found,
// the byte ranges the host reads, and the members whose calls are timed.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/records.h"

namespace bench {

const ClassDefinition* FindClass(const std::vector<ClassDefinition*>& records, const char* name);
const MethodDefinition* FindMember(const ClassDefinition* record, const char* declaration, bool shared);

// The byte ranges of the records that the host reads: each class record and its lists.
struct Range {
    std::uintptr_t begin, end;
};
std::vector<Range> RecordRanges(const std::vector<ClassDefinition*>& records);

// The records handed over since the last time, taken from the shims.
std::vector<ClassDefinition*> TakeRegistered();

// The members whose calls are timed, from the records a start-up handed over.
struct Members {
    const MethodDefinition* raise; // raises NilObjectException
    const MethodDefinition* zero;  // gives an empty string: nil
    const MethodDefinition* noop;  // does nothing
};
Members FindMembers(const std::vector<ClassDefinition*>& records);

} // namespace bench
