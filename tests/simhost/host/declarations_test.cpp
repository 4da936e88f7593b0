// The host reads declarations as the IDE does, and its records by byte position.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "host/plugin_host.h"
#include "host/record_layout.h"
#include "host/session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

using namespace plugin_host;

namespace {

// Checks the host's reading of a module from declaration text down to raw record words. Shape
// writes a parsed declaration back in one fixed spelling for the parser tests, and Class builds
// records from plain strings for the tests that check whole classes. The later tests work on
// memory: RecordBuffer lays out a class record word by word, and DecodeClass must turn it into a
// ClassRecord, listing as problems what it cannot read. Expected values that depend on the machine
// word choose by sizeof(void*), so the tests hold for 32-bit and 64-bit builds.
std::string Shape(const Declaration& d)
{
    // name(byref p() as T, ...) as R, in a canonical spelling, to compare against.
    std::string s = d.name;
    // The flag tells "Constructor()" from "Constructor": both have an empty parameter list, but
    // only the first one wrote it.
    if (d.has_parameter_list) {
        s += "(";
        for (std::size_t i = 0; i < d.parameters.size(); ++i) {
            const Parameter& p = d.parameters[i];
            // Modifiers come out in one fixed order, whatever order the text had. "optional" is
            // written only when there is no default value, since a default already makes the
            // parameter optional: "Optional ByRef m as MemoryBlock = Nil" gives "byref m as
            // MemoryBlock = Nil". An array of n dimensions has n - 1 commas, so two give "(,)" and
            // one gives "()"; dimensions must be at least 1 whenever array is set.
            s += (i ? ", " : "") + std::string(p.paramarray ? "paramarray " : "") +
                 (p.assigns ? "assigns " : "") + (p.optional && !p.default_value ? "optional " : "") +
                 (p.byref ? "byref " : "") + p.name + (p.type.array ? "(" + std::string(p.type.dimensions - 1, ',') + ")" : "") +
                 " as " + p.type.text + (p.default_value ? " = " + *p.default_value : "");
        }
        s += ")";
    }
    // A declaration that returns nothing has an empty type text. For a constant this is the
    // declared type, which is why it comes before the value.
    if (!d.result.text.empty())
        s += " as " + d.result.text + (d.result.array ? "(" + std::string(d.result.dimensions - 1, ',') + ")" : "");
    // The value is kept as it was written, so &b1010 or a doubled quote inside a string is
    // compared as source text and not as what it means.
    if (d.value)
        s += " = " + *d.value;
    return s;
}

struct GoodCase {
    const char* text;
    // Selects the rules the text is read by. The same text can be good as one kind and bad as
    // another: a bare name is a member but not a constant.
    DeclarationKind kind;
    // What Shape must return, which differs from text wherever spacing, keyword case, ByVal or a
    // redundant Optional is evened out.
    const char* shape;
};

TEST(HostDeclarations, ParseTheHostSyntax)
{
    // Some entries are there for a trap. In "Use(optional as Boolean, byref as Ptr)" the modifier
    // words are parameter names, because "as" follows them directly. The default "a, b)" holds a
    // comma and a bracket that must not end the parameter. Dotted names are accepted both as types
    // and as default values.
    const GoodCase cases[] = {
        {"Constructor",                                   DeclarationKind::Member,   "Constructor"},
        {"abort",                                         DeclarationKind::Member,   "abort"},
        {"minutes as integer",                            DeclarationKind::Member,   "minutes as integer"},
        {"devices as DRDeviceZRQ()",                      DeclarationKind::Member,   "devices as DRDeviceZRQ()"},
        {"Constructor()",                                 DeclarationKind::Member,   "Constructor()"},
        {"isEqualToMSF(value as DRMSFZRQ) as boolean",    DeclarationKind::Member,   "isEqualToMSF(value as DRMSFZRQ) as boolean"},
        {"writeLayout(tracks() as DRTrackZRQ)",           DeclarationKind::Member,   "writeLayout(tracks() as DRTrackZRQ)"},
        {"f(a As Integer,b as string)  AS Double",        DeclarationKind::Member,   "f(a as Integer, b as string) as Double"},
        {"DeviceContainsSuitableMedia(device as DRDeviceZRQ, byref prompt as string) as boolean",
                                                          DeclarationKind::Event,
         "DeviceContainsSuitableMedia(device as DRDeviceZRQ, byref prompt as string) as boolean"},
        {"g(ByRef flags as uint32, ByVal x as T)",        DeclarationKind::Event,    "g(byref flags as uint32, x as T)"},
        {"kDRBlockSizeAudio = 2352",                      DeclarationKind::Constant, "kDRBlockSizeAudio = 2352"},
        {"kNeg=-1",                                       DeclarationKind::Constant, "kNeg = -1"},
        {"kText = \"a b\"",                               DeclarationKind::Constant, "kText = \"a b\""},
        {"kHex = &hFF",                                   DeclarationKind::Constant, "kHex = &hFF"},
        {"kTyped as Double = 1.5",                        DeclarationKind::Constant, "kTyped as Double = 1.5"},
        {"kBig = 1.5e-3",                                 DeclarationKind::Constant, "kBig = 1.5e-3"},
        {"kRed as Color = &cFF0000",                      DeclarationKind::Constant, "kRed as Color = &cFF0000"},
        {"kBits = &b1010",                                DeclarationKind::Constant, "kBits = &b1010"},
        {"kQuote = \"say \"\"hi\"\"\"",                   DeclarationKind::Constant, "kQuote = \"say \"\"hi\"\"\""},
        // The rest of the language: modifiers, default values, arrays of any rank.
        {"SelectSQL(sql as String, ParamArray values as Variant) as RowSet", DeclarationKind::Member,
         "SelectSQL(sql as String, paramarray values as Variant) as RowSet"},
        {"Value(index as Integer, Assigns v as String)",  DeclarationKind::Member,
         "Value(index as Integer, assigns v as String)"},
        {"Open(Optional mode as Int32, retries as UInt8 = 3, name as String = \"a, b)\")", DeclarationKind::Member,
         "Open(optional mode as Int32, retries as UInt8 = 3, name as String = \"a, b)\")"},
        {"Fill(Optional ByRef m as MemoryBlock = Nil, ByVal c as Color = &c00FF0080)", DeclarationKind::Member,
         "Fill(byref m as MemoryBlock = Nil, c as Color = &c00FF0080)"},
        {"Grid(cells(,) as Double) as Int64(,,)",         DeclarationKind::Member, "Grid(cells(,) as Double) as Int64(,,)"},
        {"Move(mode as Integer = Mode.Fast)",             DeclarationKind::Member, "Move(mode as Integer = Mode.Fast)"},
        {"Use(optional as Boolean, byref as Ptr)",        DeclarationKind::Member, "Use(optional as Boolean, byref as Ptr)"},
        {"Connect(db as Xojo.Data.Database) as Xojo.Core.Dictionary", DeclarationKind::Member,
         "Connect(db as Xojo.Data.Database) as Xojo.Core.Dictionary"},
    };
    for (const GoodCase& c : cases) {
        const ParsedDeclaration p = ParseDeclaration(c.text, c.kind);
        // Must stop the test on failure, since the next line dereferences the declaration.
        ASSERT_TRUE(p.declaration) << c.text << ": expected to parse, got error " << p.error;
        EXPECT_EQ(Shape(*p.declaration), c.shape) << c.text;
    }
}

TEST(HostDeclarations, RejectWhatTheIdeWouldNot)
{
    // Several entries sit next to an accepted form. &cFF00 has four hex digits where six and eight
    // are accepted, and 9 is not an octal digit. Mode.Fast may be a parameter's default but not a
    // constant's value. "f(x as Integer, X as String)" repeats a name, as names are compared
    // without regard to case. ParamArray and Assigns must come last, and ParamArray goes with
    // neither Optional, ByRef, a default nor array brackets.
    const std::pair<const char*, DeclarationKind> cases[] = {
        {"",                               DeclarationKind::Member},
        {"1abc",                           DeclarationKind::Member},
        {"f(x as integer",                 DeclarationKind::Member},
        {"f(x integer)",                   DeclarationKind::Member},
        {"f(as integer)",                  DeclarationKind::Member},
        {"f(x as integer,)",               DeclarationKind::Member},
        {"f(x() as T())",                  DeclarationKind::Member},
        {"f as",                           DeclarationKind::Member},
        {"f integer",                      DeclarationKind::Member},
        {"f as integer extra",             DeclarationKind::Member},
        {"fas integer",                    DeclarationKind::Member},
        {"kNothing = ",                    DeclarationKind::Constant},
        {"kNoValue",                       DeclarationKind::Constant},
        {"kWord = abc",                    DeclarationKind::Constant},
        {"kOpen = \"abc",                  DeclarationKind::Constant},
        {"kLoose = \"a\"b\"",               DeclarationKind::Constant},
        {"kName = Mode.Fast",              DeclarationKind::Constant},
        {"kRed = &cFF00",                  DeclarationKind::Constant},
        {"kOct = &o9",                     DeclarationKind::Constant},
        {"kExp = 1e",                      DeclarationKind::Constant},
        {"f(ParamArray v as Integer, x as Integer)", DeclarationKind::Member},
        {"f(Assigns v as Integer, x as Integer)",    DeclarationKind::Member},
        {"f(ByRef ByVal x as Integer)",    DeclarationKind::Member},
        {"f(ByRef ByRef x as Integer)",    DeclarationKind::Member},
        {"f(ParamArray ByRef v as Integer)", DeclarationKind::Member},
        {"f(ParamArray v() as Integer)",   DeclarationKind::Member},
        {"f(Optional ParamArray v as Integer)", DeclarationKind::Member},
        {"f(ParamArray v as Integer = 1)", DeclarationKind::Member},
        {"f(Assigns Optional v as Integer)", DeclarationKind::Member},
        {"f(x as Integer, X as String)",   DeclarationKind::Member},
        {"f(x as Integer = )",             DeclarationKind::Member},
        {"f(x as Integer = 1 2)",          DeclarationKind::Member},
        {"f(x(, as Integer)",              DeclarationKind::Member},
        {"f as Integer(",                  DeclarationKind::Member},
    };
    for (const auto& [text, kind] : cases) {
        const ParsedDeclaration p = ParseDeclaration(text, kind);
        EXPECT_FALSE(p.declaration) << "\"" << text << "\" should not parse";
        // An empty error would leave the user without a reason, so a refusal has to set one.
        EXPECT_FALSE(p.error.empty()) << text;
    }
}

TEST(HostDeclarations, TypesResolveWithoutRegardToCase)
{
    const KnownClasses classes = {{"DRDeviceZRQ"}, Settings().other_module_classes};
    const std::pair<const char*, TypeKind> cases[] = {
        {"Int8", TypeKind::Int8},               {"int16", TypeKind::Int16},           {"Short", TypeKind::Int16},
        {"INT32", TypeKind::Int32},             {"Int64", TypeKind::Int64},           {"UInt8", TypeKind::UInt8},
        {"byte", TypeKind::UInt8},              {"UInt16", TypeKind::UInt16},         {"UShort", TypeKind::UInt16},
        {"uint32", TypeKind::UInt32},           {"UInt64", TypeKind::UInt64},         {"integer", TypeKind::Integer},
        {"UInteger", TypeKind::UInteger},       {"Color", TypeKind::Color},           {"Currency", TypeKind::Currency},
        {"SINGLE", TypeKind::Single},           {"double", TypeKind::Double},         {"Boolean", TypeKind::Boolean},
        {"Ptr", TypeKind::Ptr},                 {"CString", TypeKind::CString},       {"WString", TypeKind::WString},
        {"PString", TypeKind::PString},         {"String", TypeKind::String},         {"Text", TypeKind::Text},
        {"dictionary", TypeKind::Dictionary},   {"MemoryBlock", TypeKind::MemoryBlock}, {"variant", TypeKind::Variant},
        {"Auto", TypeKind::Auto},               {"Object", TypeKind::Object},         {"FolderItem", TypeKind::FolderItem},
        {"drdevicezrq", TypeKind::ModuleClass}, {"NSPanelZRQ", TypeKind::OtherClass}, {"nswindowzrq", TypeKind::OtherClass},
        {"Colour", TypeKind::Unknown},          {"DRBurnZRQ", TypeKind::Unknown},     {"Database", TypeKind::Unknown},
        {"Int128", TypeKind::Unknown},          {"", TypeKind::Unknown},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(ResolveType(name, classes), kind) << name << ": expected " << TypeKindName(kind) << ", got "
                                                    << TypeKindName(ResolveType(name, classes));
    // The other modules' classes are what the host is told, not names it knows by itself.
    EXPECT_EQ(ResolveType("NSPanelZRQ", KnownClasses{{"DRDeviceZRQ"}, {}}), TypeKind::Unknown);
    EXPECT_EQ(ResolveType("AcmeWindow", KnownClasses{{"DRDeviceZRQ"}, {"AcmeWindow"}}), TypeKind::OtherClass);
    // How the host passes each: the width of every integer, and a shape for every kind.
    const std::tuple<TypeKind, int, bool> widths[] = {
        {TypeKind::Int8, 8, true},      {TypeKind::UInt8, 8, false},    {TypeKind::Int16, 16, true},
        {TypeKind::UInt16, 16, false},  {TypeKind::Int32, 32, true},    {TypeKind::UInt32, 32, false},
        {TypeKind::Int64, 64, true},    {TypeKind::UInt64, 64, false},  {TypeKind::Color, 32, false},
        {TypeKind::Currency, 64, true},
    };
    for (const auto& [kind, bits, is_signed] : widths) {
        int b = 0;
        bool s = false;
        ASSERT_TRUE(IntegerWidth(kind, b, s)) << TypeKindName(kind);
        EXPECT_EQ(b, bits) << TypeKindName(kind);
        EXPECT_EQ(s, is_signed) << TypeKindName(kind);
    }
    for (int k = static_cast<int>(TypeKind::None); k <= static_cast<int>(TypeKind::Unknown); ++k) {
        const TypeKind kind = static_cast<TypeKind>(k);
        int b = 0;
        bool s = false;
        const ValueKind passed = ValueKindOf(kind);
        EXPECT_EQ(IntegerWidth(kind, b, s), passed == ValueKind::Int32 || passed == ValueKind::Int64) << TypeKindName(kind);
        if (b != 0) {
            EXPECT_EQ(b == 64, passed == ValueKind::Int64) << TypeKindName(kind) << ": passed in the bits it has";
        }
        if (kind != TypeKind::Unknown) {
            EXPECT_NE(TypeKindName(kind), "unknown") << k;
        }
    }
}

TEST(HostDeclarations, ArityCountsDefaultsAndParamArrays)
{
    // The numbers are the fewest and the most arguments a call may pass; an empty maximum means no
    // limit. "f(a as Integer, Optional b as String, c as Ptr = nil)" needs one and takes up to
    // three. A ParamArray adds nothing to the fewest, as it may be empty, and removes the maximum.
    // An Assigns parameter counts like an ordinary one.
    const std::tuple<const char*, std::size_t, std::optional<std::size_t>> cases[] = {
        {"f",                                                    0, 0},
        {"f(a as Integer, b as String)",                         2, 2},
        {"f(a as Integer, Optional b as String, c as Ptr = nil)", 1, 3},
        {"f(a as Integer, ParamArray v as Variant)",             1, std::nullopt},
        {"f(i as Integer, Assigns v as String)",                 2, 2},
    };
    for (const auto& [text, required, most] : cases) {
        // The declaration is dereferenced at once, so a text added to the cases has to be one that
        // parses.
        const Arity a = ArityOf(*ParseDeclaration(text, DeclarationKind::Member).declaration);
        EXPECT_EQ(a.required, required) << text;
        EXPECT_EQ(a.most, most) << text;
    }
}

// Builds a record from strings, filling in only the name, the superclass and the declarations;
// other fields keep their defaults. Members keep their order, and their index is what issues refer
// to: the first string is "member 0". A superclass of nullopt means there is none.
ClassRecord Class(const char* name, std::optional<std::string> superclass, std::vector<std::string> members,
                  std::vector<std::string> shared = {})
{
    ClassRecord c;
    c.name = name;
    c.superclass = std::move(superclass);
    // The vectors were passed by value, so the strings can be moved out of them without touching
    // the caller's.
    for (std::string& m : members) {
        c.methods.emplace_back();
        c.methods.back().declaration = std::move(m);
    }
    for (std::string& m : shared) {
        c.shared_methods.emplace_back();
        c.shared_methods.back().declaration = std::move(m);
    }
    return c;
}

// Declarations as a database plugin of this host writes them: a framework class as the
// superclass, framework classes as types, sized integers, ParamArrays, Assigns. None is an
// error; each type the host cannot resolve is a note.
TEST(HostDeclarations, ADatabasePluginsDeclarationsAreNoErrors)
{
    std::vector<ClassRecord> classes = {
        Class("AcmeDatabase", "Database",
              {"Constructor", "Connect as Boolean", "Connect(host as String, port as Int32 = 5432) as Boolean",
               "SQLSelect(sql as String) as RecordSet", "SelectSQL(sql as String, ParamArray values as Variant) as RowSet",
               "ExecuteSQL(sql as String, ParamArray values as Variant)", "LastRowID as Int64",
               "Timeout as UInt32", "Timeout(Assigns value as UInt32)", "Option(name as String, Assigns value as Text)",
               "Prepare(sql as String) as AcmePreparedStatement", "Tables as String()", "Version as UInt64",
               "Handle as Ptr", "ErrorCode as Int16", "ErrorMessage as CString", "Escape(s as WString) as WString",
               "Legacy(p as PString) as Integer", "Balance as Currency", "Tint as Color", "Ratio as Single",
               "Weight as Double", "Payload as MemoryBlock", "Settings as Dictionary", "Tag as Auto", "Owner as Object",
               "File as FolderItem", "Bind(index as Integer, ByRef value as Variant)",
               "Blob(ByVal column as UInt8, Optional limit as UInteger = 0) as MemoryBlock"},
              {"Create(path as FolderItem, Optional mode as Integer = 1) as AcmeDatabase", "Available as Boolean",
               "Matrix as Int8(,)", "Defaults(Optional flags as UInt16 = &hFF) as Int8"}),
        Class("AcmePreparedStatement", "PreparedSQLStatement",
              {"Bind(index as Integer, value as Variant)", "SQLSelect(ParamArray bindings as Variant) as RecordSet"}),
    };
    std::vector<std::string> notes;
    for (const DeclarationIssue& i : CheckClassDeclarations(classes, Settings().other_module_classes)) {
        EXPECT_EQ(i.severity, DeclarationIssue::Severity::Note) << i.class_name << " " << i.where << " "
                                                                 << i.text << ": " << i.message;
        notes.push_back(i.class_name + " " + i.where);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"AcmeDatabase superclass", "AcmeDatabase member 3",
                                               "AcmeDatabase member 4", "AcmePreparedStatement superclass",
                                               "AcmePreparedStatement member 1"}))
        << "Database, RecordSet, RowSet and PreparedSQLStatement are the framework's";
}

TEST(HostDeclarations, ErrorsAreForWhatIsMalformed)
{
    const std::vector<ClassRecord> classes = {
        Class("SelfZRQ", "SelfZRQ", {"ok as Integer"}),
        Class("TypedZRQ", "Integer", {}),
        Class("SpacedZRQ", "Not A Name", {}),
        Class("BrokenZRQ", std::nullopt, {"f(ParamArray a as Integer, b as Integer)", "g(x as)", "h as Foo"}),
    };
    std::vector<std::string> found;
    for (const DeclarationIssue& i : CheckClassDeclarations(classes, Settings().other_module_classes))
        found.push_back(std::string(i.severity == DeclarationIssue::Severity::Error ? "error " : "note ") +
                        i.class_name + " " + i.where + ": " + i.message);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "error SelfZRQ superclass: the class is its own superclass",
                         "error TypedZRQ superclass: the superclass is a built-in type, not a class",
                         "error SpacedZRQ superclass: the superclass is not a class name",
                         "error BrokenZRQ member 0: the ParamArray a is not the last parameter",
                         "error BrokenZRQ member 1: parameter x has no \"as TYPE\"",
                         "note BrokenZRQ member 2: the type Foo is not a built-in type or a class of this module: a "
                         "class of the framework or of another module?",
                     }));
}

TEST(HostText, NumbersAndTextsReadBack)
{
    EXPECT_EQ(FormatReal(0.0), "0.0");
    EXPECT_EQ(FormatReal(1.5), "1.5");
    // Whole numbers keep ".0" and so cannot be taken for integers, while 2013.04 and 0.1, which
    // have no exact binary form, must come back as short as they were written.
    EXPECT_EQ(FormatReal(2019.0), "2019.0");
    EXPECT_EQ(FormatReal(2013.04), "2013.04");
    EXPECT_EQ(FormatReal(0.1), "0.1");
    // A quote and a backslash each gain a backslash, a newline becomes \n, and the control byte 1
    // becomes \x01. The result is printable and stays on one line.
    EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
    EXPECT_EQ(EncodingName(kEncodingUTF8), "UTF-8");
    // Without a known name the encoding's number is shown, padded to eight hex digits.
    EXPECT_EQ(EncodingName(0x202), "0x00000202");
}

// A result is read in the width of its declared type, whatever the register held above it.
TEST(HostText, ResultsReadAsTheirType)
{
    const std::tuple<TypeKind, std::uint64_t, const char*> cases[] = {
        {TypeKind::Int8,     0xFFFFFF80u,          "-128"},
        {TypeKind::UInt8,    0x1FFu,               "255"},
        {TypeKind::Int16,    0xFFFFu,              "-1"},
        {TypeKind::UInt16,   0xABCD0001u,          "1"},
        // Integer and UInteger are machine words: on a 64-bit host the upper half counts too.
        {TypeKind::Integer,  0xFFFFFFFFu,          sizeof(void*) == 8 ? "4294967295" : "-1"},
        {TypeKind::Integer,  ~std::uint64_t{0},    "-1"},
        {TypeKind::UInteger, 0xFFFFFFFFu,          "4294967295"},
        {TypeKind::Int64,    ~std::uint64_t{0},    "-1"},
        {TypeKind::UInt64,   ~std::uint64_t{0},    "18446744073709551615"},
        {TypeKind::Currency, 0,                    "0"},
        {TypeKind::Currency, 1,                    "0.0001"},
        {TypeKind::Currency, static_cast<std::uint64_t>(-15000), "-1.5"},
        {TypeKind::Currency, 0x8000000000000000u,  "-922337203685477.5808"},
        {TypeKind::Boolean,  1,                    "true"},
        {TypeKind::Ptr,      0,                    "nil"},
    };
    for (const auto& [kind, bits, text] : cases) {
        CallResult r;
        r.result_type.kind = kind;
        r.result_type.text = TypeKindName(kind);
        r.kind = ValueKindOf(r.result_type);
        r.bits = bits;
        EXPECT_EQ(ValueText(r), text) << TypeKindName(kind) << " " << bits;
    }
}

TEST(HostRecordLayout, EveryFieldIsOneWordOfTheHost)
{
    using namespace plugin_host::layout;
    struct Case {
        const char* record;
        RecordLayout layout;
        // The expected number of fields. It is stated apart from the count given to Compute, which
        // for the legacy records is a named constant and would otherwise go unchecked.
        std::size_t fields;
        std::size_t size;
    };
    // The sizes the host reads: words of 4 bytes on a 32-bit host and of 8 on a 64-bit one.
    const Case cases[] = {
        {"class, 32-bit",            Compute(kClassFields, 29, 4),                              29, 116},
        {"property, 32-bit",         Compute(kPropertyFields, 12, 4),                           12, 48},
        {"method, 32-bit",           Compute(kMethodFields, 6, 4),                              6,  24},
        {"event, 32-bit",            Compute(kEventFields, 4, 4),                               4,  16},
        {"constant, 32-bit",         Compute(kConstantFields, 5, 4),                            5,  20},
        {"attribute, 32-bit",        Compute(kAttributeFields, 2, 4),                           2,  8},
        {"legacy class, 32-bit",     Compute(kClassFields, kLegacyClassFields, 4),              25, 100},
        {"class, 64-bit",            Compute(kClassFields, 29, 8),                              29, 232},
        {"property, 64-bit",         Compute(kPropertyFields, 12, 8),                           12, 96},
        {"method, 64-bit",           Compute(kMethodFields, 6, 8),                              6,  48},
        {"event, 64-bit",            Compute(kEventFields, 4, 8),                               4,  32},
        {"constant, 64-bit",         Compute(kConstantFields, 5, 8),                            5,  40},
        {"attribute, 64-bit",        Compute(kAttributeFields, 2, 8),                           2,  16},
        {"legacy class, 64-bit",     Compute(kClassFields, kLegacyClassFields, 8),              25, 200},
        {"legacy property, 64-bit",  Compute(kPropertyFields, kLegacyPropertyFields, 8),        10, 80},
        {"legacy method, 64-bit",    Compute(kMethodFields, kLegacyMethodFields, 8),            4,  32},
        {"legacy event, 64-bit",     Compute(kEventFields, kLegacyEventFields, 8),              2,  16},
        {"legacy constant, 64-bit",  Compute(kConstantFields, kLegacyConstantFields, 8),        3,  24},
    };
    for (const Case& c : cases) {
        // Adds the record's name to a failure in this pass of the loop; the checks below name only
        // a field number.
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.layout.fields, c.fields);
        EXPECT_EQ(c.layout.size, c.size);
        // The word size follows from the table itself: 116 / 29 = 4 for the 32-bit class and 232 /
        // 29 = 8 for the 64-bit one. A new entry must have a size that its field count divides
        // evenly.
        const std::size_t word = c.size / c.fields;
        // With each offset at i * word and each width a full word, there can be no padding and no
        // field that shares a word with its neighbour.
        for (std::size_t i = 0; i < c.fields; ++i) {
            EXPECT_EQ(c.layout.offset[i], i * word) << "field " << i;
            EXPECT_EQ(c.layout.width[i], word) << "field " << i;
        }
    }
    // Integers are whole words on 64-bit, not 32 bits with padding: the fields after the first
    // integer are where a 64-bit module puts them.
    const RecordLayout c64 = Compute(kClassFields, 29, 8);
    // The offsets are field indexes times 8: index 4 gives 32 and index 5 gives 40.
    // sharedMethodCount at 192 has index 24, which makes it the last of the 25 fields in a legacy
    // class record of 200 bytes.
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "forSystemUse")], 32u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "constructorRoutine")], 40u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "classFlags")], 160u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "sharedMethodCount")], 192u);
    EXPECT_EQ(Compute(kPropertyFields, 12, 8).offset[IndexOf(kPropertyFields, "variableOffset")], 48u);
    EXPECT_EQ(Compute(kPropertyFields, 12, 8).offset[IndexOf(kPropertyFields, "enumCount")], 64u);
}

// A class record laid out as this host reads one, word by word, with nothing else set.
struct RecordBuffer {
    // One word for each of the 29 class fields, all zero at the start. The number has to agree
    // with kClassFields, because Set uses a field's index there as its position here.
    std::vector<std::uintptr_t> words = std::vector<std::uintptr_t>(29, 0);
    // Works by field name, so a test does not depend on positions. The index is enough, without an
    // offset, because each field is exactly one word.
    void Set(const char* field, std::uintptr_t value) { words[layout::IndexOf(layout::kClassFields, field)] = value; }
    // Stores the address and not the data, so whatever the pointer refers to must still exist when
    // DecodeClass runs.
    template <typename T>
    void Set(const char* field, const T* pointer) { Set(field, reinterpret_cast<std::uintptr_t>(pointer)); }
};

// An address that cannot be read: a page of its own with no access.
std::uintptr_t UnreadablePage()
{
#if defined(_WIN32)
    // Allocated once and kept until the process ends, so the address stays reserved and nothing
    // readable can be placed there later. A failed call gives null, which the test checks before
    // it uses the address.
    static void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
    // PROT_NONE makes each read of the page fault, and the mapping keeps the address from being
    // given to anything else. It is made once and kept until the process ends.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
    return reinterpret_cast<std::uintptr_t>(page);
}

// True when at least one problem contains the text. The tests pass only a telling part of the
// message, because the full one can hold addresses that change from run to run.
bool Mentions(const std::vector<std::string>& problems, const std::string& text)
{
    for (const std::string& p : problems)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HostRecordDecoding, WhatCannotBeReadIsAProblemAndNotACrash)
{
    const std::uintptr_t unreadable = UnreadablePage();
    ASSERT_NE(unreadable, 0u);
    // One damaged record: what is wrong with it, how to make it so, and a part of the problem
    // DecodeClass must report.
    struct Case {
        const char* context;
        // A plain function pointer, so the lambdas below cannot capture anything. That is why the
        // unreadable address is handed in as an argument.
        void (*fill)(RecordBuffer& r, std::uintptr_t unreadable);
        const char* problem;
    };
    // Static, so the lambdas can use kMethod without capturing it, and so the addresses stored in
    // the record remain valid.
    static const char kName[] = "OddZRQ";
    // Real, readable memory of 12 words at 6 per method record. In the case that uses it, only the
    // count is left to object to.
    static const std::uintptr_t kMethod[6 * 2] = {}; // two method records of zero words
    // The list at u - 8 starts 8 bytes before the closed page. Two method records take 96 bytes on
    // 64-bit and 48 on 32-bit, so they reach into the page either way, and a check of the first
    // address alone would not be enough.
    const Case cases[] = {
        {"a class name that cannot be read",
         [](RecordBuffer& r, std::uintptr_t u) { r.Set("name", u); }, "class name: the address"},
        {"a property list that cannot be read",
         [](RecordBuffer& r, std::uintptr_t u) { r.Set("propertyList", u); r.Set("propertyCount", 1); },
         "propertyList at"},
        {"a method list whose count runs past readable memory",
         [](RecordBuffer& r, std::uintptr_t u) { r.Set("methodList", u - 8); r.Set("methodCount", 2); },
         "methodList at"},
        {"a 64-bit count whose high half is set is not a count of 1",
         [](RecordBuffer& r, std::uintptr_t) {
             r.Set("methodList", kMethod);
             // The low half of 0x100000001 is 1, so a reader that cut the count to 32 bits would
             // accept it and decode one method. A 32-bit word has no upper half, so there the
             // count has its top bit set instead.
             r.Set("methodCount", sizeof(void*) == 8 ? static_cast<std::uintptr_t>(0x100000001ull) : 0x80000001u);
         },
         "methodList has a count of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        // A new record for each case, so that no field set by one case is still there in the next.
        RecordBuffer r;
        r.Set("version", 13);
        r.Set("name", kName);
        // Runs after the valid version and name are in place, so a case changes only what it is
        // about and can also replace the name.
        c.fill(r, unreadable);
        const ClassRecord decoded = DecodeClass(r.words.data(), 1);
        // On failure the problems that were found are printed, which shows whether the record was
        // accepted or refused for another reason.
        EXPECT_TRUE(Mentions(decoded.problems, c.problem))
            << "expected a problem with \"" << c.problem << "\", got " << ::testing::PrintToString(decoded.problems);
        // A list that cannot be read must leave nothing behind: no methods and no properties, not
        // even the ones that come before the unreadable part.
        EXPECT_TRUE(decoded.methods.empty() && decoded.properties.empty());
    }
}

TEST(HostRecordDecoding, IntegersAreReadAsWholeWords)
{
    static const char kName[] = "WideZRQ";
    RecordBuffer r;
    r.Set("version", 13);
    r.Set("name", kName);
    r.Set("dataSize", 16);
    r.Set("classFlags", 4);
    // A word whose low half alone would read 4: a 32-bit reading of the field would miss it.
    const std::uintptr_t wide = sizeof(void*) == 8 ? static_cast<std::uintptr_t>(0x500000004ull) : 4u;
    // 0x500000004 is 5 * 4294967296 + 4 = 21474836484, the number expected in the problem text
    // below. On a 32-bit host the word is simply 4.
    r.Set("forSystemUse", wide);
    const ClassRecord c = DecodeClass(r.words.data(), 1);
    // The raw field keeps the whole word even though it is also reported as a problem. at() throws
    // when the field was not recorded, and that fails the test as well.
    EXPECT_EQ(c.fields.at("forSystemUse"), wide);
    // The fields around the oversized one must still read correctly: one odd value does not spoil
    // the rest of the record.
    EXPECT_EQ(c.data_size, 16u);
    EXPECT_EQ(c.class_flags, 4u);
    // Only an eight-byte word can hold more than 32 bits, so a 32-bit build has no such problem to
    // look for.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(Mentions(c.problems, "forSystemUse holds 21474836484, more than 32 bits"))
            << ::testing::PrintToString(c.problems);
    }
}

} // namespace
