#include "copies.h"

#include "load/load.h"
#include "results.h"
#include "system.h"

namespace bench {

namespace {

plugin_host::LibraryLoader Checked(const std::string& source, const std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        Fail("cannot read " + source);
    try {
        return plugin_host::LibraryLoader(bytes);
    } catch (const plugin_host::LoadError& e) {
        Fail(source + ": " + e.what());
    }
}

} // namespace

Copies::Copies(const std::string& source, const std::string& folder, const char* stem)
    : bytes_(ReadFile(source)), loader_(Checked(source, bytes_)), folder_(folder), stem_(stem)
{
}

std::string Copies::Next()
{
    const std::string path = folder_ + stem_ + "-" + std::to_string(counter_++) + loader_.Extension();
    if (!WriteFile(path, bytes_))
        Fail("cannot write " + path);
    return path;
}

Loaded LoadCopy(const Copies& copies, const std::string& path)
{
    Loaded loaded;
    std::string error;
    if (!copies.loader().Open(path, loaded.library, error))
        Fail(path + ": " + error);
    loaded.main = reinterpret_cast<PluginMain>(copies.loader().Symbol(loaded.library, "REALPluginMain"));
    if (loaded.main == nullptr)
        Fail("no REALPluginMain in " + path);
    return loaded;
}

void Unload(const Copies& copies, Loaded& loaded, const std::string& path)
{
    copies.loader().Close(loaded.library);
    bench::RemoveFile(path);
}

} // namespace bench
