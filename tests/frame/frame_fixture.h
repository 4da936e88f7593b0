// A minimal host for the frame's in-process tests: a resolver over a table of names, a log
// of what the module asked for, the records handed over and the diagnostic lines written.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/records.h"
#include "frame/report.h"
#include "support/fake_host.h"

class FrameTest : public ::testing::Test {
protected:
    static inline FrameTest* current = nullptr;

    std::map<std::string, void*> entries;   // what the host offers
    std::vector<std::string> lookups;       // every name asked, in order
    std::vector<std::string> lines;         // every diagnostic line, in order
    std::vector<ClassDefinition*> registered;
    std::vector<std::int32_t> pluginVersions;
    double hostVersion = 2019.0;

    void SetUp() override
    {
        current = this;
        fakehost::ResetModuleState();
        gDebugLineHook = [](const char* line) { current->lines.emplace_back(line); };
        entries["PluginRegisterClass"] = reinterpret_cast<void*>(&RecordRegistration);
        entries["RegisterPluginVersion"] = reinterpret_cast<void*>(&RecordPluginVersion);
        entries["REALGetRBVersion"] = reinterpret_cast<void*>(&AnswerVersion);
    }

    void TearDown() override
    {
        gDebugLineHook = nullptr;
        fakehost::ResetModuleState();
        current = nullptr;
    }

    // Installs the resolver and the state start-up leaves behind for a host of this
    // definition version.
    void StartedAs(std::int32_t definitionVersion)
    {
        gResolver = &Resolve;
        gDefinitionVersion = definitionVersion;
        gpartname = "DiscRecording";
    }

    int LookupsOf(const std::string& name) const
    {
        int n = 0;
        for (const std::string& asked : lookups)
            n += asked == name;
        return n;
    }

    static void* Resolve(const char* name)
    {
        current->lookups.emplace_back(name);
        auto found = current->entries.find(name);
        return found == current->entries.end() ? nullptr : found->second;
    }

private:
    static void RecordRegistration(ClassDefinition* record) { current->registered.push_back(record); }
    static void RecordPluginVersion(std::int32_t version) { current->pluginVersions.push_back(version); }
    static double AnswerVersion() { return current->hostVersion; }
};
