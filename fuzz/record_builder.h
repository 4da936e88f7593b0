// The class records a fuzz input builds: every list null or not, with counts that match or
// not, attributes everywhere, any offsets and sizes, null, empty and long texts. Every list it
// makes holds at least as many records as its count says, since the module trusts its tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/records.h"
#include "input_bytes.h"

namespace fuzzing {

inline void FuzzNoop() {}

// What a list of a record is.
enum class Pair { Empty, Entries, NullWithCount, ListWithoutCount };

// Builds a record and everything it points to from the input, and keeps it all alive.
class RecordBuilder {
public:
    explicit RecordBuilder(InputBytes& in) : in_(in) {}

    const char* Text()
    {
        const std::uint8_t t = in_.Byte();
        switch (t % 16) {
        case 0:
            return nullptr;
        case 1:
            return "";
        case 2: {
            // "RuntimeException" in some mix of letter cases, or with one letter changed.
            std::string text = "RuntimeException";
            const std::uint32_t bits = in_.Half();
            for (std::size_t i = 0; i < text.size(); ++i)
                if ((bits >> i) & 1)
                    text[i] = static_cast<char>(text[i] ^ 0x20);
            if ((t & 0x10) != 0)
                text[(t >> 5) % text.size()] = '_';
            return Keep(std::move(text));
        }
        case 3: {
            // Long enough to cut a line at 4095 characters.
            std::string text(4000 + in_.Half() % 3000, 'x');
            text[in_.Half() % text.size()] = static_cast<char>('A' + t % 26);
            return Keep(std::move(text));
        }
        default: {
            const std::vector<std::uint8_t> bytes = in_.Take(in_.Byte() % 24);
            return Keep(std::string(bytes.begin(), bytes.end())); // up to the first NUL, as the module reads it
        }
        }
    }

    Routine AnyRoutine()
    {
        switch (in_.Byte() % 4) {
        case 0:
            return Routine();
        case 1:
            return Routine(kVariableAccess);
        case 2:
            return Routine(&FuzzNoop);
        default:
            return Routine(static_cast<std::uintptr_t>(in_.Word()));
        }
    }

    // A list of records made by make, as a pointer and a count of one of the four kinds.
    template <typename T, typename Make>
    std::pair<const T*, std::uint32_t> List(Make make)
    {
        const std::uint8_t m = in_.Byte();
        switch (m % 8) {
        case 0:
        case 1:
            return {nullptr, 0};
        case 6: {
            const std::uint32_t count = in_.Bit() ? 1 + in_.Byte() % 8 : in_.Word() | 1;
            return {nullptr, count};
        }
        case 7: {
            std::vector<T> one{make()};
            return {Keep(std::move(one)), 0};
        }
        default: {
            std::vector<T> items;
            const std::size_t n = 1 + (m >> 3) % 6;
            for (std::size_t i = 0; i < n; ++i)
                items.push_back(make());
            const auto count = static_cast<std::uint32_t>(items.size());
            return {Keep(std::move(items)), count};
        }
        }
    }

    // The lists the module never reads element by element: a pointer to something, or null.
    std::pair<const void*, std::uint32_t> Opaque()
    {
        switch (in_.Byte() % 4) {
        case 0:
        case 1:
            return {nullptr, 0};
        case 2:
            return {nullptr, in_.Word() | 1};
        default:
            return {&opaque_, in_.Byte() % 2 == 0 ? 0u : 1u};
        }
    }

    Attribute MakeAttribute() { return {.name = Text(), .value = Text()}; }

    std::pair<const Attribute*, std::uint32_t> Attributes()
    {
        return List<Attribute>([this] { return MakeAttribute(); });
    }

    PropertyDefinition MakeProperty()
    {
        PropertyDefinition p{};
        p.reservedPointer = in_.Bit() ? &opaque_ : nullptr;
        p.name = Text();
        p.type = Text();
        p.flags = in_.Word();
        p.getter = AnyRoutine();
        p.setter = AnyRoutine();
        p.variableOffset = in_.Bit() ? static_cast<std::int32_t>(in_.Byte()) - 128 : static_cast<std::int32_t>(in_.Word());
        p.editor = in_.Byte() % 4 == 0 ? &opaque_ : nullptr;
        std::tie(p.enumList, p.enumCount) = Opaque();
        std::tie(p.attributeList, p.attributeCount) = Attributes();
        return p;
    }

    MethodDefinition MakeMethod()
    {
        MethodDefinition m{};
        m.function = AnyRoutine();
        m.setter = AnyRoutine();
        m.declaration = Text();
        m.flags = in_.Word();
        std::tie(m.attributeList, m.attributeCount) = Attributes();
        return m;
    }

    EventDefinition MakeEvent()
    {
        EventDefinition e{};
        e.declaration = Text();
        e.reservedWord = in_.Word();
        std::tie(e.attributeList, e.attributeCount) = Attributes();
        return e;
    }

    ConstantDefinition MakeConstant()
    {
        ConstantDefinition c{};
        c.declaration = Text();
        c.reservedWord1 = in_.Word();
        c.reservedWord2 = in_.Word();
        std::tie(c.attributeList, c.attributeCount) = Attributes();
        return c;
    }

    ClassDefinition MakeClass()
    {
        ClassDefinition c{};
        c.version = in_.Bit() ? kCurrentREALControlVersion : static_cast<std::int32_t>(in_.Word());
        c.name = Text();
        c.superclassName = Text();
        switch (in_.Byte() % 4) {
        case 0: c.dataSize = 0; break;
        case 1: c.dataSize = 4; break;
        case 2: c.dataSize = in_.Byte(); break;
        default: c.dataSize = in_.Word(); break;
        }
        c.forSystemUse = in_.Bit() ? 0 : static_cast<std::int32_t>(in_.Word());
        c.constructorRoutine = AnyRoutine();
        c.destructorRoutine = AnyRoutine();
        std::tie(c.propertyList, c.propertyCount) = List<PropertyDefinition>([this] { return MakeProperty(); });
        std::tie(c.methodList, c.methodCount) = List<MethodDefinition>([this] { return MakeMethod(); });
        std::tie(c.eventList, c.eventCount) = List<EventDefinition>([this] { return MakeEvent(); });
        std::tie(c.eventInstanceList, c.eventInstanceCount) = Opaque();
        c.reservedPointer = in_.Bit() ? &opaque_ : nullptr;
        std::tie(c.attributeList, c.attributeCount) = Attributes();
        std::tie(c.constantList, c.constantCount) = List<ConstantDefinition>([this] { return MakeConstant(); });
        c.classFlags = in_.Word();
        std::tie(c.sharedPropertyList, c.sharedPropertyCount) = List<PropertyDefinition>([this] { return MakeProperty(); });
        std::tie(c.sharedMethodList, c.sharedMethodCount) = List<MethodDefinition>([this] { return MakeMethod(); });
        std::tie(c.delegateList, c.delegateCount) = Opaque();
        std::tie(c.enumList, c.enumCount) = Opaque();
        return c;
    }

private:
    const char* Keep(std::string text)
    {
        auto owned = std::make_shared<std::string>(std::move(text));
        keep_.push_back(owned);
        return owned->c_str();
    }

    template <typename T>
    const T* Keep(std::vector<T> items)
    {
        auto owned = std::make_shared<std::vector<T>>(std::move(items));
        keep_.push_back(owned);
        return owned->data();
    }

    InputBytes& in_;
    std::vector<std::shared_ptr<const void>> keep_;
    std::uint32_t opaque_[4] = {};
};

} // namespace fuzzing
