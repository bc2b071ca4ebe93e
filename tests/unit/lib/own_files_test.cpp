// The application's own directories at start: owner-only rights and no temporary files left by
// a write that was killed half-way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../config/config_test_support.h"
#include "commands/config/runtime.h"
#include "lib/own_files.h"
#include "utils/file.h"

namespace corvessa::lib {
namespace {

namespace fs = std::filesystem;
using testing_support::TempAppTest;
using testing_support::write_file;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The pid of a process that has ended (and been reaped): nobody writes under it any more.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class OwnFiles : public TempAppTest {};

TEST_F(OwnFiles, DirectoriesBecomeOwnerOnlyWhetherNewOrWide) {
    const fs::path logs = data_dir() / "logs";
    make_own_directories_private(logs);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(logs), 0700u);

    // Directories an older build left world-readable are narrowed at the next start.
    ::chmod(data_dir().c_str(), 0755);
    ::chmod(logs.c_str(), 0755);
    make_own_directories_private(logs);
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(logs), 0700u);
}

TEST_F(OwnFiles, TemporariesOfKilledWritesAreRemovedAndNothingElse) {
    const pid_t dead = ended_pid();
    const std::string d = std::to_string(dead);
    const std::string self = std::to_string(::getpid());
    const std::string live = std::to_string(::getppid());
    struct Case {
        fs::path path;
        bool removed;
    };
    const Case cases[] = {
        {data_dir() / (".runtime.yaml." + d + ".3.tmp"), true},
        {data_dir() / (".sub.yaml." + d + ".0.tmp"), true},
        {data_dir() / "mihomo" / (".config.yaml." + d + ".12.tmp"), true},
        {config_dir() / (".settings.yaml." + d + ".1.tmp"), true},
        {data_dir() / (".runtime.yaml." + self + ".4.tmp"), false},  // this process is writing it
        {data_dir() / (".runtime.yaml." + live + ".4.tmp"), false},  // so is a live one
        {data_dir() / "runtime.yaml", false},
        {data_dir() / ("runtime.yaml." + d + ".1.tmp"), false},  // not a name the writer uses
        {data_dir() / (".runtime.yaml.x" + d + ".1.tmp"), false},
        {data_dir() / (".runtime.yaml." + d + ".tmp"), false},
        {data_dir() / "user.tmp", false},
    };
    for (const auto& c : cases) write_file(c.path, "partial");
    remove_stray_temporaries();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

// The runtime configuration carries every node's password: owner-only, whatever the file was.
TEST_F(OwnFiles, RuntimeConfigurationIsOwnerOnly) {
    write_file(data_dir() / "sub.yaml",
               "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: "
               "secret}\n");
    write_file(data_dir() / "runtime.yaml", "old\n");
    ::chmod((data_dir() / "runtime.yaml").c_str(), 0644);
    ASSERT_EQ(commands::config::runtime::generate_runtime_config(), std::nullopt);
    EXPECT_EQ(mode_of(data_dir() / "runtime.yaml"), 0600u);
    for (const auto& e : fs::directory_iterator(data_dir()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
}  // namespace corvessa::lib
