// The class reference on disk.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "load/load.h"
#include "host/plugin_host.h"
#include "reference.h"
#include "reference_files.h"

namespace plugin_host {

namespace {

// Why a page name could lead outside the reference folder or to something other than a new
// file in it, or nothing: a page is written under a plain name only, the same on every system.
std::string PageNameProblem(const std::string& name)
{
    // The emptiness test has to come first, since front() and back() below need at least one
    // character.
    if (name.empty() || name.size() > 255)
        return "not a file name of 1 to 255 bytes";
    // This also refuses "." and "..", which would name the folder itself and its parent.
    if (name.front() == '.' || name.back() == '.' || name.back() == ' ')
        return "a file name that starts with a dot or ends with a dot or a blank";
    for (const char ch : name) {
        // Bytes above 0x7F are negative where char is signed and would pass for control
        // characters; as unsigned values they get through, so names in UTF-8 are accepted.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr)
            return "a file name with a separator or a character that is not allowed in one";
    }
    // Windows devices answer to their names in every folder, with any extension.
    std::string stem = name.substr(0, name.find('.'));
    // The stem ends at the first dot, so "nul.tar.html" is compared as "NUL"; a name without a dot
    // is compared whole.
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                   "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                   "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (kDevices.count(stem) != 0)
        return "the name of a Windows device";
    return {};
}

} // namespace

// Pages are handled in name order, so both lists in the result are sorted. A refusal skips one
// page and goes on, while a HostError ends the run and leaves the pages already written on disk.
ReferenceWritten WriteReference(const std::string& dir_text, const std::map<std::string, std::string>& pages)
{
    namespace fs = std::filesystem;
    const std::string native = NativePath(dir_text);
    // Going through u8string makes the path read as UTF-8 on every platform, not in the system's
    // narrow encoding.
    const fs::path dir(std::u8string(native.begin(), native.end()));
    ReferenceWritten w;
    std::error_code ec;
    // This status follows links, so a link to a folder is accepted as the target, unlike a link in
    // a page's place.
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::exists(status)) {
        // A false result without an error code fails too; the message then carries no reason.
        if (!fs::create_directories(dir, ec) || ec)
            throw HostError("cannot create the folder " + dir_text + (ec ? ": " + ec.message() : std::string()));
        w.created = true;
    } else if (!fs::is_directory(status)) {
        throw HostError(dir_text + " is not a folder");
    }
    for (const auto& [name, text] : pages) {
        if (const std::string problem = PageNameProblem(name); !problem.empty()) {
            w.refused.push_back("not written: the page " + Quote(name) + " is " + problem);
            continue;
        }
        const fs::path file = dir / fs::path(std::u8string(name.begin(), name.end()));
        // symlink_status looks at the link itself, so a link is refused even when it leads to a
        // regular file, which opening it would overwrite.
        const fs::file_status there = fs::symlink_status(file, ec);
        if (fs::exists(there) && !fs::is_regular_file(there)) {
            w.refused.push_back("not written: " + dir_text + "/" + name + " is there and is not a regular file");
            continue;
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the last buffered bytes, so a full disk shows in the test below; the
        // destructor would drop that error.
        out.close();
        if (!out)
            throw HostError("cannot write " + dir_text + "/" + name);
        w.pages.push_back(name);
    }
    return w;
}

std::string TextOf(const std::string& path)
{
    const std::string native = NativePath(path);
    // Binary mode keeps line endings as they are in the file.
    std::ifstream file(std::filesystem::path(std::u8string(native.begin(), native.end())), std::ios::binary);
    if (!file)
        throw HostError("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace plugin_host
