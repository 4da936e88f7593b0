#include "registered.h"

#include <cstring>
#include <string>

#include "results.h"
#include "shims.h"

namespace bench {

const ClassDefinition* FindClass(const std::vector<ClassDefinition*>& records, const char* name)
{
    for (const ClassDefinition* record : records)
        if (record->name != nullptr && std::strcmp(record->name, name) == 0)
            return record;
    Fail(std::string("no class ") + name + " among the records handed over");
}

const MethodDefinition* FindMember(const ClassDefinition* record, const char* declaration, bool shared)
{
    const MethodDefinition* list = shared ? record->sharedMethodList : record->methodList;
    const std::uint32_t count = shared ? record->sharedMethodCount : record->methodCount;
    for (std::uint32_t i = 0; i < count; ++i)
        if (list[i].declaration != nullptr && std::strcmp(list[i].declaration, declaration) == 0)
            return &list[i];
    Fail(std::string("no member \"") + declaration + "\" in " + record->name);
}

namespace {

template <typename T>
void AddList(std::vector<Range>& ranges, const T* list, std::uint32_t count)
{
    if (list != nullptr && count != 0) {
        const auto begin = reinterpret_cast<std::uintptr_t>(list);
        ranges.push_back({begin, begin + sizeof(T) * count});
    }
}

} // namespace

std::vector<Range> RecordRanges(const std::vector<ClassDefinition*>& records)
{
    std::vector<Range> ranges;
    for (const ClassDefinition* c : records) {
        const auto begin = reinterpret_cast<std::uintptr_t>(c);
        ranges.push_back({begin, begin + sizeof(ClassDefinition)});
        AddList(ranges, c->propertyList, c->propertyCount);
        AddList(ranges, c->methodList, c->methodCount);
        AddList(ranges, c->eventList, c->eventCount);
        AddList(ranges, c->constantList, c->constantCount);
        AddList(ranges, c->sharedPropertyList, c->sharedPropertyCount);
        AddList(ranges, c->sharedMethodList, c->sharedMethodCount);
        AddList(ranges, c->attributeList, c->attributeCount);
        for (std::uint32_t i = 0; c->methodList != nullptr && i < c->methodCount; ++i)
            AddList(ranges, c->methodList[i].attributeList, c->methodList[i].attributeCount);
        for (std::uint32_t i = 0; c->sharedMethodList != nullptr && i < c->sharedMethodCount; ++i)
            AddList(ranges, c->sharedMethodList[i].attributeList, c->sharedMethodList[i].attributeCount);
    }
    return ranges;
}

std::vector<ClassDefinition*> TakeRegistered()
{
    std::vector<ClassDefinition*> records;
    for (std::size_t i = 0; i < shims::RegisteredCount(); ++i)
        records.push_back(shims::Registered(i));
    shims::ClearRegistered();
    return records;
}


Members FindMembers(const std::vector<ClassDefinition*>& records)
{
    return {FindMember(FindClass(records, "DRBurnZRQ"), "Constructor(device as DRDeviceZRQ)", false),
            FindMember(FindClass(records, "DRDeviceZRQ"), "DRDeviceAppearedNotification as string", true),
            FindMember(FindClass(records, "DRDeviceZRQ"), "releaseExclusiveAccess", false)};
}

} // namespace bench
