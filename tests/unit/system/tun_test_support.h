// A network namespace of the test's own for the TUN device tests, so that no `ip` command ever
// reaches the machine's interfaces: a named namespace (`ip netns add`, as root) or, failing
// that, one held open by `unshare -rn`. Tests hand its argument-vector prefix to the manager.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/proxy_exec.h"
#include "system/tun.h"

extern char** environ;

namespace corvessa::tun_test {

namespace fs = std::filesystem;
using system::proxy::exec::run_tool;
using system::proxy::exec::ToolRun;

// The full path of a program on PATH (so that tests may empty PATH later), or the bare name.
inline std::string which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return program;
}

inline std::string ns_inode(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

class TestNetns {
public:
    TestNetns() {
        ip_ = which("ip");
        static std::atomic<int> counter{0};
        name_ = "corvessa-tun-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (run_tool({ip_, "netns", "add", name_}).succeeded()) {
            named_ = true;
            ns_path_ = "/run/netns/" + name_;
            prefix_ = {ip_, "-n", name_};
        } else if (!start_holder()) {
            skip_reason_ = "neither `ip netns add` nor `unshare -rn` can make a network namespace here";
            return;
        }
        // The namespace must take a TUN device at all (a user namespace may lack /dev/net/tun rights).
        auto probe = ip({"tuntap", "add", "mode", "tun", "dev", "cvprobe0"});
        if (!probe.succeeded()) {
            skip_reason_ = "TUN devices cannot be made in the test namespace: " + probe.describe("ip");
            return;
        }
        ip({"tuntap", "del", "mode", "tun", "dev", "cvprobe0"});
        usable_ = true;
    }
    ~TestNetns() {
        if (named_) run_tool({ip_, "netns", "del", name_});
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            int st = 0;
            ::waitpid(holder_, &st, 0);
        }
    }
    TestNetns(const TestNetns&) = delete;
    TestNetns& operator=(const TestNetns&) = delete;

    bool usable() const { return usable_; }
    const std::string& skip_reason() const { return skip_reason_; }
    bool named() const { return named_; }
    const std::string& ns_path() const { return ns_path_; }
    const std::string& ip_program() const { return ip_; }

    // The argument-vector prefix that runs `ip` inside the namespace.
    const std::vector<std::string>& ip_prefix() const { return prefix_; }

    ToolRun ip(std::vector<std::string> args) const {
        std::vector<std::string> argv = prefix_;
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }
    bool has_device(const std::string& name) const { return ip({"link", "show", "dev", name}).succeeded(); }

    // Manager hooks that keep every ip step inside the namespace.
    system::tun::TunHooks hooks(system::tun::PrivilegeReader privileges) const {
        system::tun::TunHooks h;
        h.privileges = std::move(privileges);
        h.ip = prefix_;
        // Never the real elevation programs in tests: a missing one and one that refuses.
        h.first_elevation = {"/nonexistent/pkexec"};
        h.second_elevation = {"false"};
        return h;
    }

private:
    bool start_holder() {
        std::vector<std::string> argv{which("unshare"), "-rn", "sleep", "600"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&holder_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            holder_ = -1;
            return false;
        }
        const std::string mine = ns_inode("/proc/self/ns/net");
        const std::string theirs = "/proc/" + std::to_string(holder_) + "/ns/net";
        for (int i = 0; i < 200; ++i) {
            const std::string inode = ns_inode(theirs);
            if (!inode.empty() && inode != mine) {
                ns_path_ = theirs;
                prefix_ = {which("nsenter"),         "-t", std::to_string(holder_), "-U", "-n",
                           "--preserve-credentials", ip_};
                return ip({"link", "show"}).succeeded();
            }
            int st = 0;
            if (::waitpid(holder_, &st, WNOHANG) == holder_) {
                holder_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string ip_;
    std::string name_;
    std::string ns_path_;
    bool named_ = false;
    bool usable_ = false;
    pid_t holder_ = -1;
    std::vector<std::string> prefix_;
    std::string skip_reason_;
};

#define REQUIRE_TEST_NETNS(ns)                                                  \
    do {                                                                        \
        if (!(ns).usable()) GTEST_SKIP() << "TUN test: " << (ns).skip_reason(); \
    } while (0)

// Privileges as the kernel would report them, for the injected reader.
inline system::tun::PrivilegeReader privileges_of(std::uint32_t uid, std::uint64_t effective,
                                                  std::uint64_t bounding = 0x1ffffffffffULL) {
    return [=] { return std::optional<system::tun::ProcessPrivileges>({uid, effective, bounding}); };
}
constexpr std::uint64_t kNetAdminBit = 1ULL << 12;

}  // namespace corvessa::tun_test
