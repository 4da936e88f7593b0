// Reading the class records the module hands to PluginRegisterClass, by byte position: every
// field at the place and with the width its table gives, and no address followed that does not
// lead to readable memory, so that a record the host cannot make sense of becomes a list of
// problems and never a crash.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "load/load.h"
#include "record_layout.h"
#include "session.h"


namespace plugin_host {

namespace {

using namespace layout;

// Turns the raw class record behind a pointer into a ClassRecord that owns its texts and lists.
// DecodeClass drives it: it proves the memory readable, learns the layout from the version word,
// then reads the class fields through a Reader and hands each list to ReadList or Attributes. Both
// layouts go through the same code, because the legacy one is a prefix of the same field table.
// Findings from every step gather in the problems list of the one ClassRecord, in the order of
// reading, and decoding goes on past a bad list or text. A range has to pass ReadableMemory before
// a Reader is set on it, since the Reader itself checks no addresses.
constexpr std::size_t kWord = sizeof(void*); // the host's machine word: every field's width
// Counts above this are not a list the host is willing to walk.
constexpr std::uint64_t kMaxListCount = 100000;
// Upper bound in bytes on the search for a terminating zero, so a stray pointer into a large
// readable region costs at most one scan of this length.
constexpr std::size_t kMaxText = 65536;

// One record, read field by field through its table: each field one word at the place the
// table gives.
template <std::size_t N>
struct Reader {
    // The four members are filled by position in Read, so their order here has to match the braces
    // there. The table, the record and the problems list are borrowed and must outlive the Reader.
    const FieldSpec (&fields)[N];
    RecordLayout layout;
    const unsigned char* base;
    std::vector<std::string>& problems;

    // The name must stand in the table, because IndexOf throws for one that does not. A name that
    // is in the table but past the fields this layout uses reads as 0, so shared code can ask for
    // it without touching bytes beyond the record.
    std::uint64_t Get(std::string_view name) const
    {
        const std::size_t i = IndexOf(fields, name);
        if (i >= layout.fields)
            return 0;
        if (layout.width[i] == 8) {
            std::uint64_t v;
            // Copied rather than read through a cast pointer, since the address comes from outside
            // and need not be aligned for an integer of this width.
            std::memcpy(&v, base + layout.offset[i], 8);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, base + layout.offset[i], 4);
        // Widening fills the upper half with zeros, so a 32-bit word of all ones comes back as
        // 4294967295; Signed undoes that where a sign matters.
        return v;
    }
    // A word as a signed number: on a 32-bit host the 32-bit word, sign-extended.
    std::int64_t Signed(std::string_view name) const
    {
        const std::uint64_t v = Get(name);
        // On a 32-bit host 4294967295 is first cut to 32 bits and taken as -1, then widened as -1.
        // Widening it directly would give a large positive number.
        return kWord == 8 ? static_cast<std::int64_t>(v) : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    // Tells a field the layout lacks from one that holds 0, which Get cannot. In a legacy class
    // record delegateList has index 25 of 25 used fields, so the answer is false.
    bool Has(std::string_view name) const { return IndexOf(fields, name) < layout.fields; }
    std::uintptr_t Address(std::string_view name) const { return static_cast<std::uintptr_t>(Get(name)); }
    std::uint64_t Count(std::string_view name) const { return Get(name); }
    // Integers the host keeps in 32 bits: a wider value is a problem, shown with its field.
    std::uint32_t U32(std::string_view name) const
    {
        const std::uint64_t v = Get(name);
        if (v > 0xFFFFFFFFu)
            problems.push_back(std::string(name) + " holds " + std::to_string(v) + ", more than 32 bits");
        // The low 32 bits are returned even after a problem is noted, so the caller gets a value
        // either way. On a 32-bit host the check cannot fire.
        return static_cast<std::uint32_t>(v);
    }
    std::int32_t I32(std::string_view name) const
    {
        const std::int64_t v = Signed(name);
        // The test is on the signed value. On a 64-bit host a word of all ones is -1 and passes,
        // while 0x00000000FFFFFFFF is 4294967295, gets reported, and is still returned as -1.
        if (v < INT32_MIN || v > INT32_MAX)
            problems.push_back(std::string(name) + " holds " + std::to_string(v) + ", more than 32 bits");
        return static_cast<std::int32_t>(v);
    }
};

template <std::size_t N>
Reader<N> Read(const FieldSpec (&fields)[N], std::size_t used, const void* base, std::vector<std::string>& problems)
{
    // The layout is computed for the used fields only, which is what makes Get answer 0 for the
    // dropped ones.
    return Reader<N>{fields, Compute(fields, used, kWord), static_cast<const unsigned char*>(base), problems};
}

// Copies a zero-terminated text out of the module's memory. A nil address gives no value, which
// stays distinct from an empty text. An address that cannot be read gives an empty string and a
// problem, and a text without a terminator gives the part that was readable and a problem.
std::optional<std::string> Text(const ReadableMemory& memory, std::uintptr_t address,
                                std::vector<std::string>& problems, const char* what)
{
    if (address == 0)
        return std::nullopt;
    const std::size_t readable = memory.From(address, kMaxText);
    const char* p = reinterpret_cast<const char*>(address);
    // The search is bounded by the readable length, so it stops before the first byte that cannot
    // be read even if no zero was found.
    const void* end = readable == 0 ? nullptr : std::memchr(p, '\0', readable);
    if (end == nullptr) {
        problems.push_back(std::string(what) + (readable == 0 ? ": the address " + Hex(address) + " cannot be read"
                                                : readable < kMaxText
                                                    ? ": a text that runs into memory that cannot be read"
                                                    : ": a text without an end within " + std::to_string(kMaxText) +
                                                          " bytes"));
        return readable == 0 ? std::string() : std::string(p, readable);
    }
    return std::string(p, static_cast<const char*>(end) - p);
}

// The legacy arrays are the module's own heap blocks, whose size the platform may tell; the
// current-layout lists are its static data.
std::optional<std::size_t> BlockSize(std::uintptr_t address, Layout layout_kind)
{
    if (layout_kind == Layout::Legacy && address != 0)
        return HeapBlockSize(address);
    return std::nullopt;
}

// Where a list points and how far the host may walk it. Gives false for a list not to walk.
bool ListOf(ClassRecord& c, const ReadableMemory& memory, const char* list_name, std::uintptr_t address,
            std::uint64_t count, std::size_t stride)
{
    ListField field;
    field.address = address;
    field.count = count;
    field.stride = static_cast<std::uint32_t>(stride);
    field.block_size = BlockSize(address, c.layout);
    // Stored before any of the checks, so a list that is then refused still shows its address,
    // count and stride.
    c.lists[list_name] = field;
    // Nil with a count of 0 is the ordinary empty list and no problem; the next two checks catch
    // the cases where only one of the two is zero.
    if (address == 0 && count == 0)
        return false;
    if (address == 0) {
        c.problems.push_back(std::string(list_name) + " is nil with a count of " + std::to_string(count));
        return false;
    }
    if (count == 0) {
        c.problems.push_back(std::string(list_name) + " is set with a count of 0");
        return false;
    }
    // Must come before the multiplication below. With 32-bit sizes, a count of 0x10000000 times a
    // stride of 48 wraps to 0, and the range check would be asked about no bytes at all. At the
    // limit, 100000 times 48 is 4800000, which fits.
    if (count > kMaxListCount) {
        c.problems.push_back(std::string(list_name) + " has a count of " + std::to_string(count) + ", not read");
        return false;
    }
    // Covers the records themselves in one go. The texts they point to lie elsewhere, and Text
    // checks each of them separately.
    if (!memory.Covers(address, static_cast<std::size_t>(count) * stride)) {
        c.problems.push_back(std::string(list_name) + " at " + Hex(address) + " with a count of " +
                             std::to_string(count) + " reaches memory that cannot be read, not read");
        return false;
    }
    return true;
}

// Serves both the members' attribute lists and the class's own. Members come here without passing
// ListOf, so the nil, count and range checks are made again here, and their lists get no entry in
// the class's lists.
std::vector<AttributeRecord> Attributes(const ReadableMemory& memory, std::uintptr_t address, std::uint64_t count,
                                        std::vector<std::string>& problems)
{
    std::vector<AttributeRecord> out;
    const std::size_t stride = Compute(kAttributeFields, 2, kWord).size;
    if (address == 0 || count == 0 || count > kMaxListCount)
        return out;
    if (!memory.Covers(address, static_cast<std::size_t>(count) * stride)) {
        problems.push_back("an attribute list at " + Hex(address) + " with a count of " + std::to_string(count) +
                           " reaches memory that cannot be read, not read");
        return out;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        auto r = Read(kAttributeFields, 2, reinterpret_cast<const unsigned char*>(address) + i * stride, problems);
        // Braces evaluate from left to right, so a problem with the name is noted before one with
        // the value.
        out.push_back({Text(memory, r.Address("name"), problems, "attribute name"),
                       Text(memory, r.Address("value"), problems, "attribute value")});
    }
    return out;
}

// Walks one list of records in the class's layout: decode reads the fields both layouts
// share, and the attributes, which only the current layout has, are read here.
template <typename Record, std::size_t N, typename Decode>
std::vector<Record> ReadList(ClassRecord& c, const ReadableMemory& memory, const FieldSpec (&fields)[N],
                             std::size_t legacy_fields, const char* list_name, std::uintptr_t address,
                             std::uint64_t count, Decode decode)
{
    const bool legacy = c.layout == Layout::Legacy;
    const std::size_t used = legacy ? legacy_fields : N;
    // The stride follows the layout: on a 32-bit host a property record takes 40 bytes in the
    // legacy layout and 48 in the current one. With the wrong stride the first record would still
    // look right and every later one would be read from the wrong place.
    const std::size_t stride = Compute(fields, used, kWord).size;
    std::vector<Record> out;
    if (!ListOf(c, memory, list_name, address, count, stride))
        return out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto r = Read(fields, used, reinterpret_cast<const unsigned char*>(address) + i * stride, c.problems);
        Record record = decode(r);
        if (!legacy) {
            // The full word is kept beside the 32-bit count. On a 64-bit host 0x100000001 is
            // reported by U32 and stored as 1, but Attributes sees 4294967297, which is over the
            // limit, and walks nothing.
            const std::uint64_t attributes = r.Count("attributeCount");
            record.attribute_count = r.U32("attributeCount");
            record.attributes = Attributes(memory, r.Address("attributeList"), attributes, c.problems);
        }
        out.push_back(std::move(record));
    }
    return out;
}

// The four list readers below share ReadList, which walks a list by its field table; what is
// left in each is the record's own fields, read by name, which no two kinds share.
std::vector<PropertyRecord> Properties(ClassRecord& c, const ReadableMemory& memory, const char* list_name,
                                       std::uintptr_t address, std::uint64_t count)
{
    return ReadList<PropertyRecord>(c, memory, kPropertyFields, kLegacyPropertyFields, list_name, address, count,
                                    [&](const auto& r) {
                                        PropertyRecord p;
                                        p.name = Text(memory, r.Address("name"), c.problems, "property name");
                                        p.type = Text(memory, r.Address("type"), c.problems, "property type");
                                        p.flags = r.U32("flags");
                                        // Getter, setter and editor are kept as plain addresses;
                                        // nothing here calls or reads through them.
                                        p.getter = r.Address("getter");
                                        p.setter = r.Address("setter");
                                        p.variable_offset = r.I32("variableOffset");
                                        p.editor = r.Address("editor");
                                        p.enum_count = r.U32("enumCount");
                                        // Stored as an address beside its count; the entries are
                                        // not read here.
                                        p.enum_list = r.Address("enumList");
                                        return p;
                                    });
}

// Takes the list's name because a class has two method lists, its own and the shared one, and each
// needs its own entry and its own wording in the problems.
std::vector<MethodRecord> Methods(ClassRecord& c, const ReadableMemory& memory, const char* list_name,
                                  std::uintptr_t address, std::uint64_t count)
{
    return ReadList<MethodRecord>(c, memory, kMethodFields, kLegacyMethodFields, list_name, address, count,
                                  [&](const auto& r) {
                                      MethodRecord m;
                                      m.function = r.Address("function");
                                      m.setter = r.Address("setter");
                                      m.declaration = Text(memory, r.Address("declaration"), c.problems, "declaration");
                                      m.flags = r.U32("flags");
                                      return m;
                                  });
}

std::vector<EventRecord> Events(ClassRecord& c, const ReadableMemory& memory, std::uintptr_t address,
                                std::uint64_t count)
{
    return ReadList<EventRecord>(c, memory, kEventFields, kLegacyEventFields, "eventList", address, count,
                                 [&](const auto& r) {
                                     EventRecord e;
                                     e.declaration = Text(memory, r.Address("declaration"), c.problems, "event declaration");
                                     e.reserved_word = r.Address("reservedWord");
                                     return e;
                                 });
}

std::vector<ConstantRecord> Constants(ClassRecord& c, const ReadableMemory& memory, std::uintptr_t address,
                                      std::uint64_t count)
{
    return ReadList<ConstantRecord>(c, memory, kConstantFields, kLegacyConstantFields, "constantList", address, count,
                                    [&](const auto& r) {
                                        ConstantRecord k;
                                        k.declaration = Text(memory, r.Address("declaration"), c.problems,
                                                             "constant declaration");
                                        k.reserved_word1 = r.U32("reservedWord1");
                                        k.reserved_word2 = r.U32("reservedWord2");
                                        return k;
                                    });
}

} // namespace

// Returns a record in every case shown, with order and address set first. On an early return the
// fields not yet reached keep their defaults, and the problems say why.
ClassRecord DecodeClass(const void* record, int order)
{
    ClassRecord c;
    c.order = order;
    c.address = reinterpret_cast<std::uintptr_t>(record);
    if (record == nullptr) {
        c.problems.push_back("PluginRegisterClass received a nil record");
        return c;
    }
    const ReadableMemory memory;
    // The layout is still unknown here, so the smaller size is tested first: 100 bytes on a 32-bit
    // host, 200 on a 64-bit one. That is enough to read the version.
    if (!memory.Covers(c.address, Compute(kClassFields, kLegacyClassFields, kWord).size)) {
        c.problems.push_back("PluginRegisterClass received " + Hex(c.address) + ", which cannot be read");
        return c;
    }
    // The first field in every layout, one word, says which layout the rest is in.
    const std::int32_t version = Read(kClassFields, 1, record, c.problems).I32("version");
    c.version = version;
    // Only 9 selects the shorter layout. Any other number, known or not, is read as the current
    // one, so a version of 14 adds a problem but is still decoded.
    if (version == 9) {
        c.layout = Layout::Legacy;
    } else {
        c.layout = Layout::Current;
        if (version < 10 || version > 13)
            c.problems.push_back("record version " + std::to_string(version) +
                                 " is not one the host knows (9, or 10 to 13); read as the current layout");
    }
    const bool legacy = c.layout == Layout::Legacy;
    const std::size_t used = legacy ? kLegacyClassFields : std::size(kClassFields);
    // Tests again with the size the version calls for. A current record on a 32-bit host needs 116
    // bytes, so one with only 100 readable passes the first test and stops here, before any field
    // past the version is read.
    if (!memory.Covers(c.address, Compute(kClassFields, used, kWord).size)) {
        c.problems.push_back("the class record at " + Hex(c.address) + " ends in memory that cannot be read");
        return c;
    }
    // Holds a reference to the problems of c, so what the Reader notes lands in the returned
    // record beside what the list functions add.
    auto r = Read(kClassFields, used, record, c.problems);
    c.record_size = r.layout.size;
    // Keeps the raw word of every field the layout has, including those not decoded further below,
    // such as the event instance, delegate and enum lists. Get is used because it adds no
    // problems, so a value too wide is not reported twice.
    for (std::size_t i = 0; i < used; ++i)
        c.fields[kClassFields[i].name] = r.Get(kClassFields[i].name);

    c.name = Text(memory, r.Address("name"), c.problems, "class name");
    c.superclass = Text(memory, r.Address("superclassName"), c.problems, "superclass name");
    c.data_size = r.U32("dataSize");
    c.for_system_use = r.I32("forSystemUse");
    c.constructor = r.Address("constructorRoutine");
    c.destructor = r.Address("destructorRoutine");
    c.class_flags = r.U32("classFlags");
    if (!c.name)
        c.problems.push_back("the class has no name");

    // The count goes in as the full word, not through U32, so ListOf judges the number the record
    // really holds.
    c.properties = Properties(c, memory, "propertyList", r.Address("propertyList"), r.Count("propertyCount"));
    c.methods = Methods(c, memory, "methodList", r.Address("methodList"), r.Count("methodCount"));
    c.events = Events(c, memory, r.Address("eventList"), r.Count("eventCount"));
    c.constants = Constants(c, memory, r.Address("constantList"), r.Count("constantCount"));
    c.shared_properties = Properties(c, memory, "sharedPropertyList", r.Address("sharedPropertyList"),
                                     r.Count("sharedPropertyCount"));
    c.shared_methods = Methods(c, memory, "sharedMethodList", r.Address("sharedMethodList"),
                               r.Count("sharedMethodCount"));
    // The class's attribute pair lies within the legacy prefix too, at index 16 and 17 of 25, but
    // for a legacy record it stays only a raw value in the fields and is not walked.
    if (!legacy) {
        const std::size_t stride = Compute(kAttributeFields, 2, kWord).size;
        // ListOf runs first to enter the list and report a bad one; Attributes then reads it only
        // if it can be walked.
        if (ListOf(c, memory, "attributeList", r.Address("attributeList"), r.Count("attributeCount"), stride))
            c.attributes = Attributes(memory, r.Address("attributeList"), r.Count("attributeCount"), c.problems);
    }
    return c;
}

} // namespace plugin_host
