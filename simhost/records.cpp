// Reading the class records the module hands to PluginRegisterClass, by byte position.
#include <cstring>

#include "record_layout.h"
#include "session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace plugin_host {

namespace {

using namespace layout;

// Copies a class record out of the module's memory into a ClassRecord the host owns, finding each
// field by name at an offset computed for the host's own pointer size. DecodeClass chooses the
// layout from the version, reads the single fields, then hands each list to a function built on
// ReadList, which asks ListOf whether to walk it and decodes one element per stride. The
// ClassRecord is the state they share: its layout must be set before a list is read, and its
// problems and lists grow along the way. Bad values are noted in problems instead of ending the
// decoding.
constexpr std::size_t kPointer = sizeof(void*);
// Counts above this are not a list the host is willing to walk.
constexpr std::uint32_t kMaxListCount = 100000;
// Bounds the search for a terminator. A text of 65535 bytes plus its zero still fits; with no zero
// in the first 65536 bytes it is reported and cut there.
constexpr std::size_t kMaxText = 65536;

// A view of one record, not a copy: it keeps a reference to the field table and a bare pointer to
// the module's bytes, so both must outlive it. Text that has to last longer is copied out by Text.
template <std::size_t N>
struct Reader {
    const FieldSpec (&fields)[N];
    RecordLayout layout;
    const unsigned char* base;

    // Gives a field's value widened to 64 bits with zeros. A name outside the fields laid out
    // gives 0, so one decoder can serve both layouts, and a field the legacy record lacks reads as
    // zero or nil.
    std::uint64_t Get(std::string_view name) const
    {
        const std::size_t i = IndexOf(fields, name);
        if (i >= layout.fields)
            return 0;
        if (layout.width[i] == 8) {
            std::uint64_t v;
            // Copied bytewise because the address comes from the module and need not be aligned
            // for, or hold an object of, this type.
            std::memcpy(&v, base + layout.offset[i], 8);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, base + layout.offset[i], 4);
        return v;
    }
    bool Has(std::string_view name) const { return IndexOf(fields, name) < layout.fields; }
    std::uintptr_t Address(std::string_view name) const { return static_cast<std::uintptr_t>(Get(name)); }
    std::uint32_t U32(std::string_view name) const { return static_cast<std::uint32_t>(Get(name)); }
    // Narrowing undoes the zero extension in Get: a stored -1 comes out of Get as 4294967295 and
    // is -1 again here.
    std::int32_t I32(std::string_view name) const { return static_cast<std::int32_t>(U32(name)); }
};

// The used argument is how many fields from the start of the table the record really has. It
// decides the offsets and which names Get can find, so it must match the layout of the memory at
// base.
template <std::size_t N>
Reader<N> Read(const FieldSpec (&fields)[N], std::size_t used, const void* base)
{
    return Reader<N>{fields, Compute(fields, used, kPointer), static_cast<const unsigned char*>(base)};
}

// Keeps a nil pointer apart from an empty text: nil gives no value, a pointer to a zero byte gives
// "". A text that hits the limit is reported under the name in what, and its first 65536 bytes are
// still returned.
std::optional<std::string> Text(std::uintptr_t address, std::vector<std::string>& problems, const char* what)
{
    if (address == 0)
        return std::nullopt;
    const char* p = reinterpret_cast<const char*>(address);
    const std::size_t n = strnlen(p, kMaxText);
    if (n == kMaxText)
        problems.push_back(std::string(what) + ": a text without an end within " + std::to_string(kMaxText) + " bytes");
    return std::string(p, n);
}

// No value means the size is unknown, as for current-layout lists or off Windows. The size is
// stored for the record; ListOf does not limit the walk by it.
std::optional<std::size_t> BlockSize(std::uintptr_t address, Layout layout_kind)
{
#if defined(_WIN32)
    // The legacy arrays are the module's own GlobalAlloc blocks; the current-layout lists are
    // its static data, which GlobalSize knows nothing of.
    if (layout_kind == Layout::Legacy && address != 0)
        return static_cast<std::size_t>(GlobalSize(reinterpret_cast<HGLOBAL>(address)));
#else
    (void)address;
    (void)layout_kind;
#endif
    return std::nullopt;
}

// Where a list points and how far the host may walk it. Gives false for a list not to walk.
bool ListOf(ClassRecord& c, const char* list_name, std::uintptr_t address, std::uint32_t count, std::size_t stride)
{
    // Stored before any of the checks, so a list that is refused still shows in c.lists with the
    // address and count the module gave.
    ListField field;
    field.address = address;
    field.count = count;
    field.stride = static_cast<std::uint32_t>(stride);
    field.block_size = BlockSize(address, c.layout);
    c.lists[list_name] = field;
    // Nil with a count of 0 is the ordinary empty list and is no problem. The next two checks
    // report the cases where address and count contradict each other.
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
    // Exactly 100000 is still walked. The count is unsigned, so a -1 from the module arrives as
    // 4294967295 and stops here, before memory is read.
    if (count > kMaxListCount) {
        c.problems.push_back(std::string(list_name) + " has a count of " + std::to_string(count) + ", not read");
        return false;
    }
    return true;
}

// Repeats the checks of ListOf without reporting, because the attributes of a single member come
// here directly, with no entry in c.lists. A refused list is simply empty.
std::vector<AttributeRecord> Attributes(std::uintptr_t address, std::uint32_t count, std::vector<std::string>& problems)
{
    std::vector<AttributeRecord> out;
    if (address == 0 || count == 0 || count > kMaxListCount)
        return out;
    const std::size_t stride = Compute(kAttributeFields, 2, kPointer).size;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto r = Read(kAttributeFields, 2, reinterpret_cast<const unsigned char*>(address) + i * stride);
        out.push_back({Text(r.Address("name"), problems, "attribute name"),
                       Text(r.Address("value"), problems, "attribute value")});
    }
    return out;
}

// Walks one list of records in the class's layout: decode reads the fields both layouts
// share, and the attributes, which only the current layout has, are read here.
template <typename Record, std::size_t N, typename Decode>
std::vector<Record> ReadList(ClassRecord& c, const FieldSpec (&fields)[N], std::size_t legacy_fields,
                             const char* list_name, std::uintptr_t address, std::uint32_t count, Decode decode)
{
    const bool legacy = c.layout == Layout::Legacy;
    const std::size_t used = legacy ? legacy_fields : N;
    // The distance between elements depends on the layout. With the full field count, a legacy
    // array would be read correctly at element 0 and at wrong addresses from element 1 on.
    const std::size_t stride = Compute(fields, used, kPointer).size;
    std::vector<Record> out;
    if (!ListOf(c, list_name, address, count, stride))
        return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto r = Read(fields, used, reinterpret_cast<const unsigned char*>(address) + i * stride);
        Record record = decode(r);
        if (!legacy) {
            // The count is kept as the module gave it, even when Attributes refuses the list, so
            // it can differ from the number of attributes decoded.
            record.attribute_count = r.U32("attributeCount");
            record.attributes = Attributes(r.Address("attributeList"), record.attribute_count, c.problems);
        }
        out.push_back(std::move(record));
    }
    return out;
}

// Serves both the instance and the shared properties. The list name is the key in c.lists, so each
// call for a class needs its own, or the later list would replace the earlier entry.
std::vector<PropertyRecord> Properties(ClassRecord& c, const char* list_name, std::uintptr_t address, std::uint32_t count)
{
    return ReadList<PropertyRecord>(c, kPropertyFields, kLegacyPropertyFields, list_name, address, count,
                                    [&](const auto& r) {
                                        PropertyRecord p;
                                        p.name = Text(r.Address("name"), c.problems, "property name");
                                        p.type = Text(r.Address("type"), c.problems, "property type");
                                        p.flags = r.U32("flags");
                                        p.getter = r.Address("getter");
                                        p.setter = r.Address("setter");
                                        // Read as signed, so a negative offset survives.
                                        p.variable_offset = r.I32("variableOffset");
                                        p.editor = r.Address("editor");
                                        p.enum_count = r.U32("enumCount");
                                        // Only the address of the enumeration list is kept; its
                                        // entries are not read here.
                                        p.enum_list = r.Address("enumList");
                                        return p;
                                    });
}

std::vector<MethodRecord> Methods(ClassRecord& c, const char* list_name, std::uintptr_t address, std::uint32_t count)
{
    return ReadList<MethodRecord>(c, kMethodFields, kLegacyMethodFields, list_name, address, count,
                                  [&](const auto& r) {
                                      MethodRecord m;
                                      m.function = r.Address("function");
                                      // A setter other than 0 is what the class reference takes as
                                      // the sign that an instance member can be assigned.
                                      m.setter = r.Address("setter");
                                      m.declaration = Text(r.Address("declaration"), c.problems, "declaration");
                                      m.flags = r.U32("flags");
                                      return m;
                                  });
}

std::vector<EventRecord> Events(ClassRecord& c, std::uintptr_t address, std::uint32_t count)
{
    return ReadList<EventRecord>(c, kEventFields, kLegacyEventFields, "eventList", address, count,
                                 [&](const auto& r) {
                                     EventRecord e;
                                     e.declaration = Text(r.Address("declaration"), c.problems, "event declaration");
                                     e.reserved_word = r.Address("reservedWord");
                                     return e;
                                 });
}

// The constant's value is not decoded separately: it is part of the declaration text, from which
// the class reference parses it.
std::vector<ConstantRecord> Constants(ClassRecord& c, std::uintptr_t address, std::uint32_t count)
{
    return ReadList<ConstantRecord>(c, kConstantFields, kLegacyConstantFields, "constantList", address, count,
                                    [&](const auto& r) {
                                        ConstantRecord k;
                                        k.declaration = Text(r.Address("declaration"), c.problems,
                                                             "constant declaration");
                                        k.reserved_word1 = r.U32("reservedWord1");
                                        k.reserved_word2 = r.U32("reservedWord2");
                                        return k;
                                    });
}

} // namespace

// The order is stored as given. The record must be readable for the whole size of its layout, not
// just for the version, and the result holds copies of the texts but bare addresses for routines.
ClassRecord DecodeClass(const void* record, int order)
{
    ClassRecord c;
    c.order = order;
    c.address = reinterpret_cast<std::uintptr_t>(record);
    // A nil record still gives an entry with its order and a problem, so the registration is not
    // lost from the list.
    if (record == nullptr) {
        c.problems.push_back("PluginRegisterClass received a nil record");
        return c;
    }
    std::int32_t version;
    std::memcpy(&version, record, sizeof version); // the first field in every layout
    c.version = version;
    // Version 9 alone selects the legacy layout. Versions 8 and 14 are both read as current, with
    // a problem noted, since the fields may then not lie where they are looked for.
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
    auto r = Read(kClassFields, used, record);
    c.record_size = r.layout.size;
    // Keeps the raw value of each field under its name, before any is interpreted. Values are
    // zero-extended, so a negative 32-bit field shows here as a large positive number.
    for (std::size_t i = 0; i < used; ++i)
        c.fields[kClassFields[i].name] = r.Get(kClassFields[i].name);

    c.name = Text(r.Address("name"), c.problems, "class name");
    c.superclass = Text(r.Address("superclassName"), c.problems, "superclass name");
    c.data_size = r.U32("dataSize");
    c.for_system_use = r.I32("forSystemUse");
    c.constructor = r.Address("constructorRoutine");
    c.destructor = r.Address("destructorRoutine");
    c.class_flags = r.U32("classFlags");
    // The class is kept without its name; code that calls its members by class name has to check
    // for that first.
    if (!c.name)
        c.problems.push_back("the class has no name");

    c.properties = Properties(c, "propertyList", r.Address("propertyList"), r.U32("propertyCount"));
    c.methods = Methods(c, "methodList", r.Address("methodList"), r.U32("methodCount"));
    c.events = Events(c, r.Address("eventList"), r.U32("eventCount"));
    c.constants = Constants(c, r.Address("constantList"), r.U32("constantCount"));
    c.shared_properties = Properties(c, "sharedPropertyList", r.Address("sharedPropertyList"),
                                     r.U32("sharedPropertyCount"));
    c.shared_methods = Methods(c, "sharedMethodList", r.Address("sharedMethodList"), r.U32("sharedMethodCount"));
    if (!legacy) {
        // ListOf runs first so that the list is recorded and contradictions are reported;
        // Attributes alone would stay silent. A legacy class gets no attributeList entry at all.
        const std::size_t stride = Compute(kAttributeFields, 2, kPointer).size;
        if (ListOf(c, "attributeList", r.Address("attributeList"), r.U32("attributeCount"), stride))
            c.attributes = Attributes(r.Address("attributeList"), r.U32("attributeCount"), c.problems);
    }
    return c;
}

} // namespace plugin_host
