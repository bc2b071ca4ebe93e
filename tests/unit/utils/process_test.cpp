// The process launcher against real programs: arguments arrive untouched, output and exit code
// come back, and a program that cannot be run is reported with the system's error number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/process.h"

namespace corvessa::utils::process {
namespace {

namespace fs = std::filesystem;

// Collects output until end of file, which a pipe reports once its write ends are all closed. A
// read interrupted by a signal is retried; another error ends the loop with what has arrived so
// far.
std::string read_all(const Fd& fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/corvessa-process-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Process, ArgumentsArriveUntouchedAndOutputAndExitCodeComeBack) {
    // Were this text ever expanded by a shell, touch would create the file that the last check
    // looks for.
    const std::string odd = "a b; touch " + (dir / "pwned").string() + " `id` $HOME";
    // The second "sh" becomes $0, leaving odd and the empty string as "$@". printf repeats its
    // format per argument, so the empty one still shows up as the second bar.
    auto p = launch({"sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", odd, ""});
    ASSERT_TRUE(p.ok()) << p.error;
    // Draining out before err cannot stall here, because the five bytes on err fit in the pipe.
    EXPECT_EQ(read_all(p.out), odd + "||");
    EXPECT_EQ(read_all(p.err), "oops\n");
    const auto end = wait_exit(p.pid);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 3);
    EXPECT_FALSE(end->signal);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(Process, StandardInputIsEmptyAndNoOtherDescriptorIsInherited) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Numbers 0 to 2 would exist in the child anyway and prove nothing.
    ASSERT_GE(leaked, 3);
    const std::string script =
        "cat; test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed";
    auto p = launch({"sh", "-c", script});
    ::close(leaked);
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(read_all(p.out), "closed\n");  // cat saw end of input at once
    EXPECT_EQ(wait_exit(p.pid)->code, 0);
}

TEST_F(Process, AProgramThatCannotRunIsReportedWithItsErrorNumber) {
    const fs::path plain = dir / "plain.sh";
    std::ofstream(plain) << "#!/bin/sh\necho hi\n";
    ::chmod(plain.c_str(), 0644);
    fs::create_directories(dir / "bin");
    fs::copy_file(plain, dir / "bin" / "plain.sh");

    const std::string old_path = std::getenv("PATH");
    // PATH now holds one directory with a single non-executable file. It is process-wide state, so
    // the loop below uses EXPECT, which does not return early and skip the restore.
    ASSERT_EQ(::setenv("PATH", (dir / "bin").c_str(), 1), 0);
    struct Case {
        const char* label;
        std::string program;
        int error;
    } const cases[] = {
        {"missing on PATH", "corvessa-no-such-program", ENOENT},
        {"missing path", (dir / "nothing").string(), ENOENT},
        {"not executable", plain.string(), EACCES},
        {"not executable on PATH", "plain.sh", EACCES},
        {"a directory", dir.string(), EACCES},
        {"empty name", "", ENOENT},
    };
    for (const auto& c : cases) {
        // launch() and available() have to agree on each of these programs.
        const auto p = launch({c.program, "x"});
        EXPECT_FALSE(p.ok()) << c.label;
        EXPECT_EQ(p.error, c.error) << c.label;
        EXPECT_FALSE(available(c.program)) << c.label;
    }
    ASSERT_EQ(::setenv("PATH", old_path.c_str(), 1), 0);
    EXPECT_TRUE(available("sh"));
}

TEST_F(Process, InheritedStreamsAreTheCallersOwn) {
    // With every stream inherited no pipe is made; the child writes where this process does.
    const fs::path out = dir / "out.txt";
    const int saved = ::dup(1);
    // Close-on-exec keeps this descriptor out of the child, while the copy that dup2 puts on 1
    // does not carry the flag and is inherited.
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    Options inherit;
    inherit.in = inherit.out = inherit.err = Stream::Inherit;
    auto p = launch({"echo", "inherited"}, inherit);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    // Standard output is back in place before these checks, so a failure message does not end up
    // in the file.
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_FALSE(p.out);
    // Waiting first ensures that echo has finished writing before the file is read.
    EXPECT_EQ(wait_exit(p.pid)->code, 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "inherited");
}

}  // namespace
}  // namespace corvessa::utils::process
