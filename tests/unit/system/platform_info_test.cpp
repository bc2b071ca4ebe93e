// System and platform records from os-release and hostname files in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/system/platform.h"
#include "unit/core/core_test_support.h"

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace platform_cmd = commands::system::platform;
using core_test::write_text;

// Points the platform commands at two files below a fresh directory. The override outlives a
// single test object, so TearDown has to take it back with nullopt.
class PlatformInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-platform-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so root can be taken from it
        // only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        platform_cmd::set_system_files_for_testing(
            platform_cmd::SystemFiles{root / "os-release", root / "hostname"});
    }
    void TearDown() override {
        platform_cmd::set_system_files_for_testing(std::nullopt);
        // With an error code, remove_all reports a failed removal there and does not throw out of
        // the clean-up.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// The first line that starts with PRETTY_NAME= wins. Double quotes are stripped but single ones
// stay, a carriage return at the line end is dropped, and a doubled prefix goes completely. An
// indented entry does not match, so "Linux" is used.
TEST_F(PlatformInfoTest, OsVersionFromPrettyName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\n", "'Arch Linux'"},
        {"PRETTY_NAME=Plain\r\nPRETTY_NAME=\"Second\"\r\n", "Plain"},
        {"PRETTY_NAME=PRETTY_NAME=\"Twice\"", "Twice"},
        {"NAME=Nothing\n  PRETTY_NAME=\"indented\"\n", "Linux"},
        {"", "Linux"},
    };
    for (const auto& [text, expected] : cases) {
        write_text(root / "os-release", text);
        EXPECT_EQ(platform_cmd::get_os_version(), expected) << text;
    }
    fs::remove(root / "os-release");
    EXPECT_EQ(platform_cmd::get_os_version(), "Linux");
}

TEST_F(PlatformInfoTest, SystemInfoHostnameAndPlatformRecord) {
    write_text(root / "os-release", "PRETTY_NAME=\"Test OS 1\"\n");
    const std::string arch(platform_cmd::build_arch());
#if defined(__x86_64__)
    EXPECT_EQ(arch, "x86_64");
#endif

    write_text(root / "hostname", "  box-1 \n");
    // Comparing the dumped text fixes the names and order of the fields as well as the values; the
    // hostname has lost its blanks and newline.
    EXPECT_EQ(nlohmann::ordered_json(platform_cmd::get_system_info()).dump(),
              R"({"os":"linux","osVersion":"Test OS 1","arch":")" + arch + R"(","hostname":"box-1"})");
    // An empty file gives an empty name; only the missing file below gives "unknown".
    write_text(root / "hostname", "");
    EXPECT_EQ(platform_cmd::get_system_info().hostname, "");
    fs::remove(root / "hostname");
    EXPECT_EQ(platform_cmd::get_system_info().hostname, "unknown");

    EXPECT_EQ(platform_cmd::get_platform_info().dump(),
              R"({"platform":"desktop","os":"linux","arch":")" + arch +
                  R"(","version":"Test OS 1","isMobile":false,"isTv":false,"isDesktop":true})");
}

// A newline ends a line and does not open another, so "a\n" is one line and "\n" is one empty
// line. "\r\n" counts as one break, while a carriage return inside a line stays in the text.
TEST(TextLines, SplitsLikeTheLogReaders) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(platform_cmd::text_lines(""), V{});
    EXPECT_EQ(platform_cmd::text_lines("a\n"), V{"a"});
    EXPECT_EQ(platform_cmd::text_lines("\n"), V{""});
    EXPECT_EQ(platform_cmd::text_lines("a\r\n\r\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(platform_cmd::text_lines("a\rb\n"), V{"a\rb"});
}

}  // namespace
}  // namespace corvessa
