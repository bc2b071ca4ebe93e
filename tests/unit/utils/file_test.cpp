// The file module that every whole-file read and crash-safe write goes through: what a read
// reports for each kind of failure, and that a replaced file is whole, keeps or narrows its
// rights as asked and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "utils/file.h"

namespace corvessa::utils::file {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so a test can count all entries in it to find a
// forgotten temporary file.
class FileModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps parallel runs apart, and the test name keeps the tests of one
        // run apart.
        dir_ = fs::temp_directory_path() / ("corvessa-file-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process number may have left, which would upset
        // the entry count.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path put(const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is handed out.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type bits and keeps the rights along with the set-id and sticky bits.
        return st.st_mode & 07777;
    }
    fs::path dir_;
};

TEST_F(FileModule, ReadTellsContentFromAFailedOpenFromAFailedRead) {
    // The length is given because the text would otherwise end at the NUL after "a".
    const std::string binary("a\0b\xff\n", 5);
    struct Case {
        const char* what;
        fs::path path;
        std::variant<std::string, ReadFailure> expected;
    };
    const Case cases[] = {
        {"bytes as they are, NUL and invalid UTF-8 included", put("data", binary), binary},
        {"an empty file", put("empty", ""), std::string()},
        {"a missing file fails at the open", dir_ / "missing", ReadFailure{true, ENOENT}},
        {"a directory opens but cannot be read", dir_, ReadFailure{false, EISDIR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = read_whole_or_failure(c.path);
        // The simpler call must agree on content and error number; it just does not tell at which
        // step the read failed.
        const auto plain = read_whole(c.path);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), *text);
            EXPECT_EQ(std::get<std::string>(plain), *text);
        } else {
            const auto& want = std::get<ReadFailure>(c.expected);
            ASSERT_TRUE(std::holds_alternative<ReadFailure>(got));
            EXPECT_EQ(std::get<ReadFailure>(got).at_open, want.at_open);
            EXPECT_EQ(std::get<ReadFailure>(got).error, want.error);
            EXPECT_EQ(std::get<int>(plain), want.error);
        }
    }
}

TEST_F(FileModule, ReplacingKeepsOrNarrowsRightsAndLeavesNoTemporaryFile) {
    // The old text is longer than the new one, so a write over it without truncation would leave a
    // tail behind.
    const fs::path shared = put("shared.json", "old and longer than the new text");
    // Set explicitly, as the rights of a newly created file depend on the umask.
    fs::permissions(shared, static_cast<fs::perms>(0644));
    ASSERT_EQ(write_atomically(shared, "new"), 0);
    EXPECT_EQ(std::get<std::string>(read_whole(shared)), "new");
    EXPECT_EQ(mode_of(shared), 0644u);

    const fs::path secret = put("secret.dat", "old");
    // Starts with rights wider than wanted, to show that the private write narrows 0644 to 0600
    // instead of keeping it.
    fs::permissions(secret, static_cast<fs::perms>(0644));
    ASSERT_EQ(write_private_atomically(secret, "key"), 0);
    EXPECT_EQ(std::get<std::string>(read_whole(secret)), "key");
    EXPECT_EQ(mode_of(secret), 0600u);

    ASSERT_EQ(write_atomically(dir_ / "fresh.txt", "first"), 0);
    EXPECT_EQ(std::get<std::string>(read_whole(dir_ / "fresh.txt")), "first");

    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        ++entries;
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
    }
    // Exactly shared.json, secret.dat and fresh.txt remain. The count also catches a leftover
    // whose name does not end in .tmp.
    EXPECT_EQ(entries, 3u);

    // A missing parent directory is reported and not created.
    EXPECT_EQ(write_atomically(dir_ / "no-such-dir" / "x", "y"), ENOENT);
}

}  // namespace
}  // namespace corvessa::utils::file
