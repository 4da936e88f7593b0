// The simulated host: loads a plugin module, answers its look-ups with host functions of its
// own, keeps reference counts of the strings, objects and arrays it hands out, decodes the
// class records it receives and calls members the way the real host does.
//
// The host reads every record by byte position from field tables of its own; it shares no
// header with the module. One module may be inside a host call at a time (the host functions
// are plain C functions and find their session through one global), which is how the real
// host runs a module too: on one thread.
//
//     plugin_host::Settings settings;
//     settings.host_version = 2011.0;                  // an old host: legacy records
//     auto module = plugin_host::Module::Load(path, settings);
//     const plugin_host::Startup& startup = module->Start();
//     plugin_host::CallResult r = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
//     // r.exceptions[0].class_name == "NilObjectException", r.leaks.empty()
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/host_model.h"
#include "load/load.h"

namespace plugin_host {


// A request the host cannot carry out: no such class or member, a call before start-up.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A member's bare name that names more than one member of its class: the declarations it
// names, instance members first, so that the caller can offer each one.
struct AmbiguousName : HostError {
    AmbiguousName(const std::string& what, std::vector<std::string> names)
        : HostError(what), declarations(std::move(names)) {}
    std::vector<std::string> declarations;
};

// ---------------------------------------------------------------------------------------------
// Decoded class records

enum class Layout {
    Current, // version 10 to 13: 29-word class record, member records with attributes
    Legacy   // version 9: 25-word class record, member records without attributes
};


struct AttributeRecord {
    std::optional<std::string> name; // unset: a null pointer in the record
    std::optional<std::string> value;
};

struct MethodRecord {
    std::uintptr_t function = 0;
    std::uintptr_t setter = 0;
    std::optional<std::string> declaration;
    std::uint32_t flags = 0;
    std::uint32_t attribute_count = 0;
    std::vector<AttributeRecord> attributes;
};

struct PropertyRecord {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::uint32_t flags = 0;
    std::uintptr_t getter = 0; // all ones: the value lives in the instance data
    std::uintptr_t setter = 0;
    std::int32_t variable_offset = 0;
    std::uintptr_t editor = 0;
    std::uint32_t enum_count = 0;
    std::uintptr_t enum_list = 0;
    std::uint32_t attribute_count = 0;
    std::vector<AttributeRecord> attributes;
};

struct EventRecord {
    std::optional<std::string> declaration;
    std::uintptr_t reserved_word = 0;
    std::uint32_t attribute_count = 0;
    std::vector<AttributeRecord> attributes;
};

struct ConstantRecord {
    std::optional<std::string> declaration;
    std::uint32_t reserved_word1 = 0;
    std::uint32_t reserved_word2 = 0;
    std::uint32_t attribute_count = 0;
    std::vector<AttributeRecord> attributes;
};

// Where a list of a class record points and how the host stepped through it.
struct ListField {
    std::uintptr_t address = 0;
    std::uint64_t count = 0;  // the whole word, as read
    std::uint32_t stride = 0; // bytes per record in this layout
    // The size of the heap block behind the list, where the platform can tell it (Windows:
    // GlobalSize of a block of the module's legacy arrays); unset elsewhere.
    std::optional<std::size_t> block_size;
};

struct ClassRecord {
    int order = 0;               // 1 for the first class received
    std::uintptr_t address = 0;  // what PluginRegisterClass received
    Layout layout = Layout::Current;
    std::size_t record_size = 0; // bytes of the class record in that layout
    // Every field of the class record by its name ("version", "methodCount", ...), as read.
    std::map<std::string, std::uint64_t> fields;

    std::int32_t version = 0;
    std::optional<std::string> name;
    std::optional<std::string> superclass;
    std::uint32_t data_size = 0;
    std::int32_t for_system_use = 0; // as the module declared it (the tables declare 0)
    // Where the host placed the class's instance data, counted from the start of an instance:
    // its header, then the data of the superclasses. The host writes it into the record's
    // forSystemUse word at registration, as the host does; 0 until then.
    std::uintptr_t data_offset = 0;
    std::uintptr_t constructor = 0;
    std::uintptr_t destructor = 0;
    std::uint32_t class_flags = 0;

    std::vector<PropertyRecord> properties;
    std::vector<MethodRecord> methods;
    std::vector<EventRecord> events;
    std::vector<AttributeRecord> attributes; // always empty in the legacy layout
    std::vector<ConstantRecord> constants;
    std::vector<PropertyRecord> shared_properties;
    std::vector<MethodRecord> shared_methods;
    std::map<std::string, ListField> lists; // "methodList", "eventList", ... by field name

    // What the host found odd while reading the record (a list with a count but no address,
    // a version it does not know). Empty for a sound record.
    std::vector<std::string> problems;
};

// ---------------------------------------------------------------------------------------------
// Declarations, read as the IDE reads them

enum class TypeKind {
    None, // no type: a member without a result
    // Integers and the values the host passes as one.
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Integer,  // 32 bits wide as the host passes it here
    UInteger,
    Color,    // 32 bits: &cRRGGBB with alpha in the top byte
    Currency, // 64 bits, ten-thousandths
    Single,
    Double,
    Boolean,
    // Pointers the host passes as they are.
    Ptr,
    CString,
    WString,
    PString,
    // Values the host makes and counts references of.
    String,
    Text,
    Dictionary,
    MemoryBlock,
    Variant,
    Auto,
    Object,
    FolderItem,
    ModuleClass, // a class registered by the module
    OtherClass,  // a class of another module installed beside it (Settings::other_module_classes)
    Unknown      // not a type the host knows: a framework class or a class of another module
};

// How the host passes a value, from the declaration's type to the register the calling
// convention puts it in and back: the one kind of value on the call path.
enum class ValueKind {
    None,      // no value: a member without a result
    Boolean,   // one byte, passed and given in an integer register
    Int32,     // integers of up to 32 bits, passed in 32
    Int64,
    Single,
    Double,
    Pointer,   // a pointer the host passes as it is (Ptr, CString, ...)
    Reference, // a value the host makes and counts references of: a string, an object, an array
    Unknown    // a type the host does not know, of which it passes no value
};
ValueKind ValueKindOf(TypeKind kind);
// Integer types: their width in bits and whether they are signed; false for other kinds.
bool IntegerWidth(TypeKind kind, int& bits, bool& is_signed);

struct TypeRef {
    std::string text; // as written, without "()"
    bool array = false;
    int dimensions = 0; // array: 1 for "()", 2 for "(,)", ...
    TypeKind kind = TypeKind::None;
};
// An array is a value the host makes; otherwise, the kind of the type.
ValueKind ValueKindOf(const TypeRef& type);

struct Parameter {
    std::string name;
    bool byref = false;
    bool byval = false;      // written "ByVal" (the default)
    bool optional = false;   // "Optional", or a default value
    bool paramarray = false; // "ParamArray": any number of values, received as an array
    bool assigns = false;    // "Assigns": the value on the right of "obj.member(...) = value"
    std::optional<std::string> default_value; // the text after " = "
    TypeRef type; // type.array: the parameter was written "name() as T" or "as T()"
};

struct Declaration {
    std::string name;
    bool has_parameter_list = false;
    std::vector<Parameter> parameters;
    TypeRef result;                     // kind None: no result
    std::optional<std::string> value;   // constants: the text after " = "
};

enum class DeclarationKind { Member, Event, Constant };

// Parses a declaration in the host's syntax; type kinds are left None/Unknown until resolved.
// Gives an error text instead when the declaration does not parse.
struct ParsedDeclaration {
    std::optional<Declaration> declaration;
    std::string error;
};
ParsedDeclaration ParseDeclaration(std::string_view text, DeclarationKind kind);

// The classes a type name may name besides the host's own types: the module's (from its
// records), and those of the other modules installed beside it, which the host is told of
// (Settings::other_module_classes).
struct KnownClasses {
    std::set<std::string> module;
    std::set<std::string> other_modules;
};
// The named classes of the records received, beside the other modules' classes.
KnownClasses KnownClassesOf(const std::vector<ClassRecord>& classes, const std::set<std::string>& other_modules);

// The host type a type name stands for, compared without regard to case; classes are looked up
// in `classes` (also without regard to case). Unknown for anything else: a class of the
// framework or of a module the host was not told of, which it resolves when the project is
// built.
TypeKind ResolveType(std::string_view name, const KnownClasses& classes);
std::string TypeKindName(TypeKind kind); // "integer", "UInt64", "class", ...

// How many values a call of the declaration takes: parameters without a default, and all of
// them (unbounded with a ParamArray).
struct Arity {
    std::size_t required = 0;
    std::optional<std::size_t> most;
};
Arity ArityOf(const Declaration& d);

// One finding about one declaration or superclass of a registered class.
struct DeclarationIssue {
    enum class Severity { Error, Note };
    Severity severity = Severity::Error;
    std::string class_name;
    std::string where;   // "member 3", "shared member 0", "event 1", "constant 2", "superclass"
    std::string text;    // the declaration (or superclass name) as it stands
    std::string message; // what is wrong, one line
};

// Every finding about the declarations, superclasses and properties of the classes received:
// errors for what does not parse or cannot be meant, notes for what the host cannot resolve.
std::vector<DeclarationIssue> CheckClassDeclarations(const std::vector<ClassRecord>& classes,
                                                     const std::set<std::string>& other_module_classes);

// ---------------------------------------------------------------------------------------------
// Calling members

// A value passed to a member or a setter. Unset fields mean the neutral value of the type.
struct Value {
    enum class Kind { Neutral, Integer, Real, Boolean, Handle };
    Kind kind = Kind::Neutral;
    std::int64_t integer = 0; // Integer, UInt32, UInt64 (bits)
    double real = 0.0;        // Single, Double
    bool boolean = false;
    Handle handle = 0;        // String, objects, classes, arrays

    static Value Int(std::int64_t v) { Value x; x.kind = Kind::Integer; x.integer = v; return x; }
    static Value Real(double v) { Value x; x.kind = Kind::Real; x.real = v; return x; }
    static Value Bool(bool v) { Value x; x.kind = Kind::Boolean; x.boolean = v; return x; }
    static Value Of(Handle h) { Value x; x.kind = Kind::Handle; x.handle = h; return x; }
};

enum class MemberList { Any, Instance, Shared };

struct CallOptions {
    std::uint32_t first_word = 0;      // the fresh instance's first data word (at the class's data offset)
    Handle instance = 0;               // call on this instance (from NewInstance) instead
    std::vector<Value> arguments;      // in parameter order; missing ones are neutral
    std::optional<Value> assign;       // call the member's setter with this value instead
};

struct CallResult {
    std::string class_name;
    std::string declaration;
    bool shared = false;
    bool assignment = false;
    TypeRef result_type;              // the declared result type, resolved
    // How the value was read: None for no value (a member without a result, an assignment, a
    // member the host could not call); the fields below that it fills follow from it.
    ValueKind kind = ValueKind::None;

    // The value, read as its kind.
    std::uint64_t bits = 0;           // integer results (32 or 64 bits), a boolean's one byte
    double real = 0.0;                // single and double results
    Handle handle = 0;                // string, object and array results
    std::optional<std::int32_t> array_upper_bound; // an array result that the host made
    std::optional<std::string> object_class;       // an object result that the host made
    std::optional<StringValue> string;             // a string result that the host made
    std::string text;                 // as the reference shows it: "nil", "0", "0.0", "false",
                                      // "an empty array (upper bound -1)", "nothing", ...

    std::vector<RaisedException> exceptions; // in the order RuntimeRaiseException saw them
    std::vector<Misuse> leaks;        // misuse as it happened, then the references still held
    std::vector<HostCall> calls;      // every host call made during the member call
    std::vector<std::string> lines;   // diagnostic lines written during the member call
    std::string error;                // set when the host could not call the member at all
};

// An integer result read in the width of its declared type, whatever the register held above
// it: its bits, and the number they stand for where the type is signed.
struct IntegerResult {
    bool is_signed = false;
    std::uint64_t value = 0;
    std::int64_t number = 0;
};
IntegerResult IntegerOf(const CallResult& r);

// ---------------------------------------------------------------------------------------------
// A loaded module

struct Startup {
    bool null_resolver = false;
    std::vector<HostCall> calls;                 // look-ups and calls, in order
    std::vector<std::string> lines;              // diagnostic lines, in order
    std::optional<std::int32_t> plugin_version;  // what RegisterPluginVersion received
    std::vector<ClassRecord> classes;            // in the order received
    std::vector<RaisedException> exceptions;
    std::vector<Misuse> leaks;        // misuse as it happened, then the references still held
};

class Session; // the host's side of one loaded module; internal

// A member of a class received, as the host keeps it from start-up on: its record's place, and
// its declaration read once, the types resolved (a ParamArray's type as the array the routine
// receives).
struct Member {
    std::string class_name;  // as registered
    std::string declaration; // as registered
    Declaration parsed;
    // Why the host cannot call it (no declaration, or one that does not parse); empty when it can.
    std::string problem;
    bool shared = false;     // in the class's shared list
    bool assignable = false; // it has a setter
    std::size_t class_index = 0, index = 0; // the class among those received, the member in its list
};

// The events and constants of a class received, as the host keeps them from start-up on: each
// declaration read once, unset where the record has none or it does not parse.
struct ClassDeclarations {
    std::vector<std::optional<Declaration>> events;
    std::vector<std::optional<Declaration>> constants;
};

// What REALPluginMain is called with: the host's resolver, or a null one.
enum class Resolver { Host, Null };

class Module {
public:
    // Copies the file to a fresh temporary name and loads the copy, after checking its header
    // (a PE or ELF module for this machine and bitness with an export REALPluginMain).
    // Throws LoadError with a one-line message.
    static std::unique_ptr<Module> Load(const std::string& path, const Settings& settings = {});
    // Windows: unloads the copy and deletes it. Linux: the copy, deleted right after loading,
    // stays mapped until the process ends, as a host keeps every module it loaded; so what the
    // module keeps for the life of the process stays reachable for the leak checker.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Calls REALPluginMain once.
    const Startup& Start(Resolver resolver = Resolver::Host);
    const Startup& startup() const;
    // Calls REALPluginMain again, as a host that does not keep to the script would, and gives
    // what that call did: its look-ups and calls, lines and classes received. Start first.
    Startup StartAgain(Resolver resolver = Resolver::Host);
    // The classes received, read again from the addresses the host kept, as they stand now.
    std::vector<ClassRecord> RereadClasses() const;
    const Settings& settings() const;
    const std::string& path() const; // the file given to Load, not the copy

    const std::vector<ClassRecord>& classes() const;
    const ClassRecord* FindClass(std::string_view name) const; // without regard to case

    // Parses and resolves every declaration and superclass of every class received.
    std::vector<DeclarationIssue> CheckDeclarations() const;

    // Every member of every class received, instance list before shared list, class by class,
    // as read when start-up was over (and again after StartAgain, which invalidates them).
    const std::vector<Member>& members() const;
    // Those of one class received (one of classes(), or a copy of it), in the list asked for,
    // each list in its order.
    std::vector<const Member*> MembersOf(const ClassRecord& c, MemberList list = MemberList::Any) const;
    // Its events and constants, read when start-up was over, as members() are.
    const ClassDeclarations& DeclarationsOf(const ClassRecord& c) const;
    // A member of a class, by its declaration as registered, or by its bare name when that names
    // one member; in the instance list first. Throws HostError when there is no such member or
    // the host cannot call it, AmbiguousName when a bare name names more than one.
    const Member& Find(std::string_view class_name, std::string_view declaration,
                       MemberList list = MemberList::Any) const;
    // Calls a member the way the host does: a fresh instance (or options.instance) first for
    // instance members, nothing for shared members, reading the result as the kind of the
    // declared result type. Throws HostError for a member the host cannot call.
    CallResult Call(const Member& member, const CallOptions& options = {});
    // Find, then Call.
    CallResult Call(std::string_view class_name, std::string_view declaration, const CallOptions& options = {},
                    MemberList list = MemberList::Any);
    // Every member of every class, instance and shared, with neutral arguments.
    std::vector<CallResult> CallAll();

    // An instance of a class registered by the module, laid out by the host (its header, then
    // the zeroed data of each class from the root on) with its class constructors run; owned by
    // the host until released.
    Handle NewInstance(std::string_view class_name);
    // The first 32-bit data word of the instance's own class, where forSystemUse points.
    void SetFirstWord(Handle instance, std::uint32_t value);
    // Any 32-bit word of the instance, `offset` bytes from its start, header included.
    void SetWord(Handle instance, std::size_t offset, std::uint32_t value);
    void ReleaseInstance(Handle instance); // runs the destructors and drops the host's reference

    // An object of one of the host's own classes ("Dictionary", "MemoryBlock", "FolderItem"),
    // to pass as an argument or assign; released with ReleaseInstance.
    Handle NewHostObject(std::string_view class_name);
    // A string made by the host (as user code makes one), to pass as an argument or assign.
    Handle NewString(std::string_view bytes, std::uint32_t encoding = kEncodingUTF8);

    // The text or label of a string the host made; unset for a value that is not one.
    std::optional<StringValue> StringOf(Handle handle) const;

private:
    explicit Module(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};


} // namespace plugin_host
