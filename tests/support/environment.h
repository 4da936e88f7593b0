// Variables of this process's environment, and so of every program it starts, set for a test
// and put back after.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Each variable set through it is put back as it was when first set (unset where it was
// unset) when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value);
    // The temporary folder, as each system names it: TMPDIR, or TMP and TEMP on Windows (as a
    // Windows path; a Unix one is taken under Wine). `folder` is to be a test's own, so that
    // what a program leaves there shows.
    void SetTempFolder(const std::string& folder);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
