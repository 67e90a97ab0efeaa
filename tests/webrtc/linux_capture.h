#pragma once

// Test processes that capture do it as the Linux edition does; a test file
// registers it once: ::testing::AddGlobalTestEnvironment(new LinuxCaptureEnvironment).

#include "platform/linux/linux_capture.h"

#include <gtest/gtest.h>

namespace velmora::test {

class LinuxCaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override { installLinuxCaptureSource(); }
};

} // namespace velmora::test
