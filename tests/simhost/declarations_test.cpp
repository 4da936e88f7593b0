// The host reads declarations as the IDE does, and its records by byte position.
#include <gtest/gtest.h>

#include "plugin_host.h"
#include "record_layout.h"

using namespace plugin_host;

namespace {

// Checks how the host turns declaration text into names, parameters, types and values, how it
// writes numbers and texts, and where it expects each field of a record. Shape writes a parsed
// declaration back as one line, so that a single string comparison covers all its parts. The
// parsing tests hand ParseDeclaration a text and a kind, and get either a declaration or an error
// text. The layout test calls Compute with a field table, a field count and a pointer size, so
// both word sizes are checked whatever the build is.
std::string Shape(const Declaration& d)
{
    // name(byref p() as T, ...) as R, in a canonical spelling, to compare against.
    std::string s = d.name;
    // The flag is separate from the list because "Constructor" and "Constructor()" both have no
    // parameters but must come out differently.
    if (d.has_parameter_list) {
        s += "(";
        for (std::size_t i = 0; i < d.parameters.size(); ++i) {
            const Parameter& p = d.parameters[i];
            // For a parameter the array mark follows the name, as in tracks() as DRTrackZRQ; for a
            // result it follows the type, as in devices as DRDeviceZRQ().
            s += (i ? ", " : "") + std::string(p.byref ? "byref " : "") + p.name + (p.type.array ? "()" : "") +
                 " as " + p.type.text;
        }
        s += ")";
    }
    // An empty type text means that the declaration returns nothing.
    if (!d.result.text.empty())
        s += " as " + d.result.text + (d.result.array ? "()" : "");
    // The value is the source text and not a computed number, so &hFF stays &hFF.
    if (d.value)
        s += " = " + *d.value;
    return s;
}

struct GoodCase {
    const char* text;
    // The parser is told the kind and does not work it out: "kNoValue" is refused as a constant,
    // though a bare name such as "abort" is fine as a member.
    DeclarationKind kind;
    const char* shape;
};

// The shapes show what parsing evens out and what it keeps. Spacing and the case of keywords are
// evened out and ByVal disappears, being the default, but types keep their spelling: "f(a As
// Integer,b as string)  AS Double" gives "f(a as Integer, b as string) as Double".
TEST(HostDeclarations, ParseTheHostSyntax)
{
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
    };
    for (const GoodCase& c : cases) {
        const ParsedDeclaration p = ParseDeclaration(c.text, c.kind);
        // An ASSERT, because the next line dereferences the declaration. The first text that does
        // not parse therefore ends the test and the later cases are not tried.
        ASSERT_TRUE(p.declaration) << c.text << ": expected to parse, got error " << p.error;
        EXPECT_EQ(Shape(*p.declaration), c.shape) << c.text;
    }
}

TEST(HostDeclarations, RejectWhatTheIdeWouldNot)
{
    // The cases differ from valid text in small ways. "fas integer" must not be split into f and
    // as: fas is the name, and integer then follows without its "as". "f(x() as T())" marks the
    // array twice, after the name and after the type.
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
    };
    for (const auto& [text, kind] : cases) {
        const ParsedDeclaration p = ParseDeclaration(text, kind);
        EXPECT_FALSE(p.declaration) << "\"" << text << "\" should not parse";
        // A refusal has to come with a reason, since that text is what a user gets to see.
        EXPECT_FALSE(p.error.empty()) << text;
    }
}

TEST(HostDeclarations, TypesResolveWithoutRegardToCase)
{
    // Stands for the classes the module registers. drdevicezrq matches through this set, while
    // DRBurnZRQ stays Unknown although it ends in the same letters, so the ending alone does not
    // make a class.
    const std::set<std::string> classes = {"DRDeviceZRQ"};
    const std::pair<const char*, TypeKind> cases[] = {
        {"integer", TypeKind::Integer},     {"Integer", TypeKind::Integer},       {"uint32", TypeKind::UInt32},
        {"UInt64", TypeKind::UInt64},       {"SINGLE", TypeKind::Single},         {"double", TypeKind::Double},
        {"Boolean", TypeKind::Boolean},     {"String", TypeKind::String},         {"dictionary", TypeKind::Dictionary},
        {"MemoryBlock", TypeKind::MemoryBlock}, {"variant", TypeKind::Variant},   {"FolderItem", TypeKind::FolderItem},
        {"drdevicezrq", TypeKind::ModuleClass}, {"NSPanelZRQ", TypeKind::OtherClass}, {"nswindowzrq", TypeKind::OtherClass},
        {"Colour", TypeKind::Unknown},      {"DRBurnZRQ", TypeKind::Unknown},     {"Int32", TypeKind::Unknown},
        {"", TypeKind::Unknown},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(ResolveType(name, classes), kind) << name;
}

TEST(HostText, NumbersAndTextsReadBack)
{
    EXPECT_EQ(FormatReal(0.0), "0.0");
    // A whole number keeps its ".0" and so still reads as a real. 2013.04 and 0.1 have no exact
    // binary form and must come back in their short spelling.
    EXPECT_EQ(FormatReal(1.5), "1.5");
    EXPECT_EQ(FormatReal(2019.0), "2019.0");
    EXPECT_EQ(FormatReal(2013.04), "2013.04");
    EXPECT_EQ(FormatReal(0.1), "0.1");
    // Quotes and backslashes gain a backslash, a newline becomes \n, and another control byte is
    // written as \x with two hex digits.
    EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
    EXPECT_EQ(EncodingName(kEncodingUTF8), "UTF-8");
    // An encoding without a known name is shown as eight hex digits.
    EXPECT_EQ(EncodingName(0x202), "0x00000202");
}

TEST(HostRecordLayout, PositionsFollowTheFieldTables)
{
    using namespace plugin_host::layout;
    // 32-bit: every field four bytes, as the host reads them.
    const RecordLayout c32 = Compute(kClassFields, 29, 4);
    for (std::size_t i = 0; i < 29; ++i)
        EXPECT_EQ(c32.offset[i], 4 * i) << kClassFields[i].name;
    // 64-bit: pointers aligned to eight, integers to four, the record rounded to eight.
    const RecordLayout c64 = Compute(kClassFields, 29, 8);
    // The offsets show both alignments: dataSize and forSystemUse are integers side by side, 24
    // and 28, and constantCount and classFlags at 144 and 148 fill one eight-byte slot, so the
    // pointer after them starts at 152.
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "name")], 8u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "dataSize")], 24u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "forSystemUse")], 28u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "constantCount")], 144u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "classFlags")], 148u);
    EXPECT_EQ(c64.offset[IndexOf(kClassFields, "sharedPropertyList")], 152u);
    EXPECT_EQ(Compute(kPropertyFields, 12, 8).offset[IndexOf(kPropertyFields, "variableOffset")], 48u);
    EXPECT_EQ(Compute(kPropertyFields, 12, 8).size, 96u);
    // Five fields take 32 bytes and not 5 * 8 = 40, because integers use only four bytes each.
    EXPECT_EQ(Compute(kConstantFields, 5, 8).size, 32u);
    // A smaller field count gives the legacy record: the table is the same and is cut off after
    // its first fields.
    EXPECT_EQ(Compute(kEventFields, kLegacyEventFields, 8).size, 16u);
}

} // namespace
