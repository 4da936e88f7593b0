// A module that takes the process down is reported, not fatal: the built part with one fixed
// corruption each, made here from its bytes, and the tiny module's members that crash or
// end the process. Each run gives its exit status and one line with the stage, and leaves
// nothing in the temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "host/plugin_host.h"
#include "support/environment.h"
#include "support/run_program.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// The bytes of a module, read and written little-endian, every access inside the file.
class Image {
public:
    explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Get(std::uint64_t at, int size) const
    {
        Check(at, size);
        std::uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = v << 8 | bytes_[at + i];
        return v;
    }
    void Put(std::uint64_t at, int size, std::uint64_t v)
    {
        Check(at, size);
        for (int i = 0; i < size; ++i, v >>= 8)
            bytes_[at + i] = static_cast<unsigned char>(v);
    }
    std::string Text(std::uint64_t at) const
    {
        std::string s;
        for (; Get(at, 1) != 0; ++at)
            s += static_cast<char>(bytes_[at]);
        return s;
    }
    bool IsElf() const { return bytes_.size() > 4 && std::memcmp(bytes_.data(), "\x7F" "ELF", 4) == 0; }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    void Check(std::uint64_t at, int size) const
    {
        if (at > bytes_.size() || bytes_.size() - at < static_cast<std::uint64_t>(size))
            throw std::out_of_range("outside the module's file");
    }
    std::vector<unsigned char> bytes_;
};

// An ELF shared library: its loaded segments and its dynamic section.
struct Elf {
    explicit Elf(Image& image) : f(image), word(f.Get(4, 1) == 2 ? 8 : 4)
    {
        const bool w64 = word == 8;
        const std::uint64_t phoff = f.Get(w64 ? 0x20 : 0x1C, word);
        const std::uint64_t phentsize = f.Get(w64 ? 0x36 : 0x2A, 2), phnum = f.Get(w64 ? 0x38 : 0x2C, 2);
        for (std::uint64_t i = 0; i < phnum; ++i) {
            const std::uint64_t p = phoff + i * phentsize;
            const std::uint64_t type = f.Get(p, 4);
            const std::uint64_t offset = f.Get(p + (w64 ? 8 : 4), word), vaddr = f.Get(p + (w64 ? 16 : 8), word);
            const std::uint64_t filesz = f.Get(p + (w64 ? 32 : 16), word);
            if (type == 1)
                loads.push_back({vaddr, offset, filesz});
            if (type == 2)
                for (std::uint64_t d = offset; d + 2 * word <= offset + filesz && f.Get(d, word) != 0; d += 2 * word)
                    dynamic.emplace(f.Get(d, word), f.Get(d + word, word));
        }
    }
    std::uint64_t Offset(std::uint64_t vaddr) const
    {
        for (const Segment& s : loads)
            if (vaddr >= s.vaddr && vaddr < s.vaddr + s.filesz)
                return vaddr - s.vaddr + s.offset;
        throw std::out_of_range("an address outside the file's segments");
    }
    std::uint64_t Dynamic(std::uint64_t tag) const
    {
        const auto it = dynamic.find(tag);
        if (it == dynamic.end())
            throw std::out_of_range("no dynamic entry " + std::to_string(tag));
        return it->second;
    }

    struct Segment {
        std::uint64_t vaddr, offset, filesz;
    };
    Image& f;
    int word;
    std::vector<Segment> loads;
    std::map<std::uint64_t, std::uint64_t> dynamic;
};

constexpr std::uint64_t kDtStrtab = 5, kDtSymtab = 6, kDtRela = 7, kDtRel = 17, kDtVerneed = 0x6ffffffe;

// The dynamic symbol REALPluginMain's entry.
std::uint64_t ElfMainSymbol(const Elf& e)
{
    const std::uint64_t symtab = e.Offset(e.Dynamic(kDtSymtab)), strtab = e.Offset(e.Dynamic(kDtStrtab));
    const std::uint64_t size = e.word == 8 ? 24 : 16;
    for (std::uint64_t s = symtab + size; s < strtab; s += size)
        if (e.f.Text(strtab + e.f.Get(s, 4)) == "REALPluginMain")
            return s;
    throw std::out_of_range("no symbol REALPluginMain");
}

// A PE DLL: its sections and data directories.
struct Pe {
    explicit Pe(Image& image) : f(image)
    {
        const std::uint64_t pe = f.Get(0x3C, 4);
        const std::uint64_t sections = f.Get(pe + 6, 2), optional_size = f.Get(pe + 20, 2);
        optional = pe + 24;
        w64 = f.Get(optional, 2) == 0x20B;
        arm64 = f.Get(pe + 4, 2) == 0xAA64;
        directories = optional + (w64 ? 112 : 96);
        for (std::uint64_t i = 0; i < sections; ++i) {
            const std::uint64_t s = optional + optional_size + i * 40;
            Section section{f.Text(s).substr(0, 8), f.Get(s + 12, 4), f.Get(s + 8, 4), f.Get(s + 20, 4), f.Get(s + 16, 4)};
            this->sections.push_back(section);
        }
    }
    std::uint64_t Offset(std::uint64_t rva) const
    {
        for (const Section& s : sections)
            if (rva >= s.rva && rva < s.rva + std::max(s.size, s.raw_size))
                return rva - s.rva + s.raw;
        throw std::out_of_range("an address outside the file's sections");
    }
    std::uint64_t Directory(int index) const { return f.Get(directories + 8 * index, 4); }
    std::uint64_t SectionRva(const std::string& name) const
    {
        for (const Section& s : sections)
            if (s.name == name)
                return s.rva;
        throw std::out_of_range("no section " + name);
    }
    // The slot of REALPluginMain's address in the export table.
    std::uint64_t MainExportSlot() const
    {
        const std::uint64_t e = Offset(Directory(0));
        const std::uint64_t names = f.Get(e + 24, 4), functions = Offset(f.Get(e + 28, 4));
        const std::uint64_t name_table = Offset(f.Get(e + 32, 4)), ordinals = Offset(f.Get(e + 36, 4));
        for (std::uint64_t i = 0; i < names; ++i)
            if (f.Text(Offset(f.Get(name_table + 4 * i, 4))) == "REALPluginMain")
                return functions + 4 * f.Get(ordinals + 2 * i, 2);
        throw std::out_of_range("no export REALPluginMain");
    }

    struct Section {
        std::string name;
        std::uint64_t rva, size, raw, raw_size;
    };
    Image& f;
    std::uint64_t optional = 0, directories = 0;
    bool w64 = false;
    bool arm64 = false; // a Windows arm64 DLL, which its host maps itself
    std::vector<Section> sections;
};

struct Damage {
    const char* what;
    std::function<void(Image&)> apply;
    int status;
    const char* line; // what the one line of standard error says
};

// What ld.so and the Windows loader meet in a damaged file, and what the tool then tells. The
// host that maps Windows arm64 DLLs itself checks what it reads before it runs anything, so it
// refuses there where the system's loader crashes or fails.
std::vector<Damage> DamagesFor(const Image& image)
{
    const char* load_crash = "plugin-host: during the load, the module crashed: ";
    const char* startup_crash = "plugin-host: during start-up (REALPluginMain), the module crashed: ";
    if (image.IsElf())
        return {
            {"a relocation that writes into the module's read-only header",
             [](Image& f) {
                 Elf e(f);
                 const std::uint64_t table = e.Offset(e.dynamic.count(kDtRela) != 0 ? e.Dynamic(kDtRela) : e.Dynamic(kDtRel));
                 f.Put(table, e.word, e.loads.at(0).vaddr); // r_offset of the first relocation
             },
             4, load_crash},
            {"a version need naming a library that is not loaded (ld.so asserts and exits with 127)",
             [](Image& f) {
                 Elf e(f);
                 const std::uint64_t need = e.Offset(e.Dynamic(kDtVerneed));
                 f.Put(need + 4, 4, f.Get(need + 4, 4) + 1); // vn_file: the name without its first letter
             },
             4, "plugin-host: during the load, the module or the system's loader ended the process with status 127"},
            {"REALPluginMain at the string table, which is not code",
             [](Image& f) {
                 Elf e(f);
                 f.Put(ElfMainSymbol(e) + (e.word == 8 ? 8 : 4), e.word, e.Dynamic(kDtStrtab));
             },
             4, startup_crash},
        };
    Image copy = image;
    const bool checked = Pe(copy).arm64;
    return {
        {"an imported name far outside the image",
         [](Image& f) {
             Pe p(f);
             const std::uint64_t imports = p.Offset(p.Directory(1));
             const std::uint64_t lookup = f.Get(imports, 4) != 0 ? f.Get(imports, 4) : f.Get(imports + 16, 4);
             f.Put(p.Offset(lookup), p.w64 ? 8 : 4, 0x7FF00000);
         },
         checked ? 1 : 4, checked ? "a truncated or damaged DLL (the name of an import from KERNEL32.dll lies outside the image)" : load_crash},
        {"REALPluginMain at read-only data, which is not code",
         [](Image& f) {
             Pe p(f);
             f.Put(p.MainExportSlot(), 4, p.SectionRva(".rdata"));
         },
         4, startup_crash},
        {"an illegal instruction at DllMain, which Windows' loader reports as its error",
         [](Image& f) {
             Pe p(f);
             const std::uint64_t entry = p.Offset(f.Get(p.optional + 16, 4));
             if (p.arm64)
                 f.Put(entry, 4, 0); // UDF #0
             else
                 f.Put(entry, 2, 0x0B0F); // ud2
         },
         4, load_crash},
        {"an import from KERNEL33.dll, which no system has",
         [](Image& f) {
             Pe p(f);
             for (std::uint64_t d = p.Offset(p.Directory(1)); f.Get(d + 12, 4) != 0; d += 20) {
                 const std::uint64_t name = p.Offset(f.Get(d + 12, 4));
                 std::string text = f.Text(name);
                 std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
                 if (text == "kernel32.dll")
                     return f.Put(name + 7, 1, '3');
             }
             throw std::out_of_range("no import from KERNEL32.dll");
         },
         1, checked ? "from KERNEL33.dll, which this host does not provide" : "cannot be loaded: a DLL it needs was not found"},
        {"DllMain at the export table, which Windows' loader calls under a handler of its own and reports as its error",
         [](Image& f) {
             Pe p(f);
             f.Put(p.optional + 16, 4, p.Directory(0));
         },
         checked ? 1 : 4, checked ? "a truncated or damaged DLL (its entry point lies outside its code)" : load_crash},
    };
}

// Runs the tool with a temporary folder of its own, and gives what stayed in it.
ProgramResult RunWithTemp(const std::vector<std::string>& args, const std::string& temp, std::vector<std::string>& left)
{
    ScopedEnvironment environment;
    environment.SetTempFolder(temp);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handlers would end the process with an exit of theirs: the signal is
    // to reach the watcher as it does without them.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string kept = options != nullptr ? options : "";
    environment.Set("ASAN_OPTIONS", kept + (kept.empty() ? "" : ":") + "handle_segv=0:handle_sigbus=0:handle_sigill=0");
#endif
    const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, args);
    left.clear();
    for (const auto& entry : fs::directory_iterator(FsPath(temp)))
        left.push_back(entry.path().filename().string());
    return r;
}

TEST(HostDamagedModule, EachDamageIsToldWithItsStageAndLeavesNothing)
{
    const std::string folder = FreshFolder("damaged");
    const std::string bytes = ReadFile(ZRQ_MODULE);
    const Image built(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    ASSERT_GT(built.Bytes().size(), 4096u);
    int n = 0;
    for (const Damage& d : DamagesFor(built)) {
        Image damaged = built;
        ASSERT_NO_THROW(d.apply(damaged)) << d.what << ": the built part lacks what the damage changes";
        ASSERT_NE(damaged.Bytes(), built.Bytes()) << d.what;
        const std::string file = folder + "/damaged-" + std::to_string(++n) + fs::path(ZRQ_MODULE).extension().string();
        WriteFile(file, std::string(damaged.Bytes().begin(), damaged.Bytes().end()));
        const std::string temp = FreshFolder("damaged-temp-" + std::to_string(n));
        std::vector<std::string> left;
        for (const std::vector<std::string>& args : {std::vector<std::string>{file}, {"--call-all", "--json", file}}) {
            const ProgramResult r = RunWithTemp(args, temp, left);
            EXPECT_EQ(r.status, d.status) << d.what << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(d.line)) << d.what;
            // The tool's line is the last; before it only what the system's loader wrote.
            EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1).rfind("plugin-host: ", 0), 0u) << d.what << ": " << r.err;
            EXPECT_TRUE(r.out.empty() || args.size() == 1) << d.what << ": no half-written document: " << r.out;
            EXPECT_TRUE(left.empty()) << d.what << ": left in the temporary folder: " << ::testing::PrintToString(left);
        }
    }
}

// A member that crashes, and one that ends the process, on the way through every member.
TEST(HostDamagedModule, ACallThatTakesTheProcessDownNamesTheCall)
{
    const std::string temp = FreshFolder("crash-temp");
    std::vector<std::string> left;
    const std::pair<const char*, const char*> cases[] = {
        {"TinyZRQ.crash", "plugin-host: during the call TinyZRQ.crash, the module crashed: "},
        {"TinyZRQ.quit", "plugin-host: during the call TinyZRQ.quit, the module ended the process with status 127\n"},
    };
    for (const auto& [member, line] : cases) {
        const ProgramResult r = RunWithTemp({"--call", member, TINY_CRASH_MODULE}, temp, left);
        EXPECT_EQ(r.status, 4) << member << ": " << r.err;
        EXPECT_THAT(r.err, StartsWith(line)) << member;
        EXPECT_TRUE(left.empty()) << member << ": left in the temporary folder: " << ::testing::PrintToString(left);
    }
    const ProgramResult all = RunWithTemp({"--call-all", TINY_CRASH_MODULE}, temp, left);
    EXPECT_EQ(all.status, 4);
    EXPECT_THAT(all.err, StartsWith("plugin-host: during the call TinyZRQ.crash, the module crashed: "));
    // The fixture's other members are untouched by the watch.
    EXPECT_EQ(RunWithTemp({"--call", "TinyZRQ.ratio", TINY_CRASH_MODULE}, temp, left).status, 0);
}

// What is not a module file is told in one line before anything of it is read or copied:
// nothing that could wait (a FIFO), nothing larger than a module could be, and each reason
// the system gives in its own words. A user's file under a name the system reads otherwise
// (a device name) is loaded under its own name all the same.
TEST(HostModulePath, EachPathThatIsNoModuleFileIsToldInOneLine)
{
    const std::string folder = FreshFolder("paths");
    const std::string temp = FreshFolder("paths-temp");
    const std::string large = folder + "/large" + fs::path(ZRQ_MODULE).extension().string();
    WriteFile(large, ReadFile(ZRQ_MODULE));
    fs::resize_file(FsPath(large), 257u << 20); // a module's bytes, and a tail no module has
    const std::string device_name = folder + "/NUL" + fs::path(ZRQ_MODULE).extension().string();
#if defined(_WIN32)
    // Made under its exact name, where a plain path would name the device.
    std::ofstream(fs::path(L"\\\\?\\" + FsPath(device_name).wstring()), std::ios::binary) << ReadFile(ZRQ_MODULE);
#else
    WriteFile(device_name, ReadFile(ZRQ_MODULE));
#endif
    struct Row {
        std::string path;
        int status;
        std::string line;
    };
    std::vector<Row> rows = {
        {folder, 1, "not a regular file (a folder)"},
        {large, 1, "269484032 bytes, larger than any module could be (at most 256 MiB)"},
        {"/dev/null", 1, "not a regular file"},
        {device_name, 0, ""},
    };
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("loop-b", folder + "/loop-a");
    fs::create_symlink("loop-a", folder + "/loop-b");
    rows.push_back({folder + "/fifo", 1, "not a regular file (a FIFO)"});
    rows.push_back({folder + "/" + std::string(300, 'x'), 1, "a name too long for the system"}); // Wine: "no such file"
    rows.push_back({folder + "/loop-a", 1, "a loop of symbolic links, which never reaches a file"});
#endif
    std::vector<std::string> left;
    for (const Row& row : rows) {
        const ProgramResult r = RunWithTemp({row.path}, temp, left);
        EXPECT_EQ(r.status, row.status) << row.path << ": " << r.err;
        if (row.status != 0) {
            EXPECT_THAT(r.err, StartsWith("plugin-host: " + row.path + ": " + row.line)) << row.path;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_TRUE(left.empty()) << row.path << ": left in the temporary folder: " << ::testing::PrintToString(left);
    }
}

// The temporary folder is anyone's: folders named like the tool's whose process cannot be told
// ended, or that are of the other platform's kind, are left as they are, and the run goes on.
TEST(HostModulePath, OthersFoldersInTheTemporaryFolderAreLeftAlone)
{
    const std::string temp = FreshFolder("others-temp");
    const std::vector<std::string> others = {
        "plugin-host-p99999999999999999999999-0123456789ABCDEF", // too large for any process
        "plugin-host-w99999999999999999999999-0123456789ABCDEF",
        "plugin-host-p1-0123456789ABCDEF",                       // Linux's first process, alive
        "plugin-host-x12-0123456789ABCDEF",                      // a kind of no platform
        "plugin-host-p-0123456789ABCDEF",                        // no number
    };
    for (const std::string& name : others)
        fs::create_directory(FsPath(temp + "/" + name));
    std::vector<std::string> left;
    const ProgramResult r = RunWithTemp({ZRQ_MODULE}, temp, left);
    EXPECT_EQ(r.status, 0) << r.err;
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = others;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

#if !defined(_WIN32)
// The tool interrupted while its session loads the module: by SIGINT to its process group (a
// Ctrl-C), by SIGTERM to the tool alone, and by SIGKILL, which no process can answer.
TEST(HostInterrupted, NoProcessAndNoCopyIsLeft)
{
    const std::string temp = FreshFolder("interrupted-temp");
    const std::string out = FreshFolder("interrupted") + "/out.txt", err = out.substr(0, out.size() - 7) + "err.txt";
    ScopedEnvironment environment;
    environment.SetTempFolder(temp);
    struct Row {
        int signal;
        bool group;
    };
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, {"--call-all", ZRQ_MODULE});
    std::vector<char*> argv = ArgvOf(words);
    for (const Row row : {Row{SIGINT, true}, Row{SIGTERM, false}, Row{SIGKILL, false}}) {
        const std::string context = strsignal(row.signal) + std::string(row.group ? " to the group" : " to the tool");
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            setpgid(0, 0);
            freopen(err.c_str(), "w", stderr);
            freopen(out.c_str(), "w", stdout);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        setpgid(tool, tool);
        // Mid-run: the session's process has started (the copy's folder is there from before).
        const std::string children = "/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) + "/children";
        while (ReadFile(children).empty() && waitpid(tool, nullptr, WNOHANG) == 0)
            usleep(200);
        kill(row.group ? -tool : tool, row.signal);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool) << context;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << context << ": status " << status;
        if (row.signal != SIGKILL) {
            EXPECT_THAT(ReadFile(err), StartsWith("plugin-host: interrupted by ")) << context;
            EXPECT_TRUE(fs::is_empty(temp)) << context << ": the copy's folder is left";
        }
        // The session's process ends with the tool, before it has written any of its report;
        // none of the group is left.
        while (kill(-tool, 0) == 0)
            usleep(1000);
        EXPECT_EQ(errno, ESRCH) << context;
        EXPECT_EQ(ReadFile(out), "") << context << ": the session ran on";
    }
    // What SIGKILL left, the next run removes.
    std::vector<std::string> left;
    EXPECT_EQ(RunWithTemp({ZRQ_MODULE}, temp, left).status, 0);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}
#endif

} // namespace
