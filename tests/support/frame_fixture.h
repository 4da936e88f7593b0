// The frame's in-process tests: the tests' host, with the resolver installed only where a
// test says so (StartedAs, or gResolver itself).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/records.h"
#include "frame/report.h"
#include "support/test_host.h"

using testhost::Entry;

class FrameTest : public testhost::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        gResolver = nullptr;
    }

    // Installs the resolver and the state start-up leaves behind for a host of this
    // definition version.
    void StartedAs(std::int32_t definitionVersion)
    {
        gResolver = &testhost::Resolve;
        gDefinitionVersion = definitionVersion;
        gpartname = "DiscRecording";
    }
};
