#include "app/TraceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The test runs in the directory it was started from, where the streams were opened before main.
TEST(TraceFiles, OpenedForAppendingInTheStartDirectory) {
    const std::pair<std::ofstream*, const char*> traces[] = {
        {&InjectionTrace(), "Injectionlogfile.txt"},
        {&ProgressTrace(), "Progressfile.txt"},
        {&XmlParserTrace(), "XmlParser.txt"},
    };
    for (const auto& [trace, name] : traces) {
        ASSERT_TRUE(std::filesystem::exists(name)) << name;
        const auto before = std::filesystem::file_size(name);
        *trace << "trace line\n" << std::flush;
        EXPECT_EQ(std::filesystem::file_size(name), before + 11) << name;
    }
}

}  // namespace
