// plugin-host --help as a reader wants it in a terminal of 80 columns: each option with the
// name of its value only, the groups one blank line apart. CLI11's own formatter adds its
// parser's words to the names (the value's type, REQUIRED, the options one excludes).
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace plugin_host {

constexpr std::size_t kHelpWidth = 80;  // every line of the help fits
constexpr std::size_t kHelpColumn = 28; // where the options' descriptions begin

class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(kHelpColumn); }

    std::string make_option_opts(const CLI::Option* opt) const override
    {
        if (opt->get_positional() || opt->get_type_size() == 0 || opt->get_type_name().empty())
            return {};
        return " " + opt->get_type_name();
    }

    // One blank line between parts: CLI11 leaves two after a group before the footer.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        std::string out = CLI::Formatter::make_help(app, std::move(name), mode);
        for (std::size_t at = out.find("\n\n\n"); at != std::string::npos; at = out.find("\n\n\n", at))
            out.erase(at, 1);
        return out;
    }

    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override
    {
        std::string out = (is_positional ? "\n" : "") + group + ":\n";
        for (const CLI::Option* opt : opts)
            out += make_option(opt, is_positional);
        return is_positional ? out + "\n" : out;
    }
};

} // namespace plugin_host
