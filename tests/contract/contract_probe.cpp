// Runs one command of the application's dispatch table with the arguments the page sends and
// tells whether the arguments decode. Command bodies read their arguments first and then act
// (start the core, write settings, change the desktop proxy, open links), so the probe runs the
// body inside a system-call filter that refuses starting programs, network sockets, connecting
// any socket (D-Bus included) and signalling other processes. Whatever the body tries after its
// arguments are read fails inside this process; the caller also hands the probe throw-away home
// and XDG directories.
//
//   corvessa_contract_probe <command> <json-args>   one line "probe-result {...}" on stdout
//   corvessa_contract_probe --self-check            checks that the filter holds
//
// Outcomes: "unknown" (no row of that name), "argument-error" (the row refused an argument;
// "message" carries the text), "decoded" (the body got past its arguments: it answered, or was
// still working after a second).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "platform/app_handle.h"
#include "platform/runtime.h"
#include "state/app_state.h"
#include "unit/lib/fake_app.h"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;
#endif

constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// Low 32 bits of a system call argument (little-endian layout of seccomp_data.args).
constexpr std::uint32_t arg_low(int i) {
    return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * i);
}

class Filter {
public:
    void load_nr() { stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)); }
    void deny(long nr) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1);
        stmt(BPF_RET | BPF_K, kDeny);
    }
    // Allows `nr` only when its first argument equals `value`; the accumulator holds the call
    // number again afterwards for the following checks.
    void allow_only_first_arg(long nr, std::uint32_t value) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4);
        stmt(BPF_LD | BPF_W | BPF_ABS, arg_low(0));
        jump(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
        stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        stmt(BPF_RET | BPF_K, kDeny);
    }
    void stmt(std::uint16_t code, std::uint32_t k) { prog_.push_back(BPF_STMT(code, k)); }
    void jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
        prog_.push_back(BPF_JUMP(code, k, jt, jf));
    }
    bool install() {
        sock_fprog fprog{static_cast<unsigned short>(prog_.size()), prog_.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
        return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
    }

private:
    std::vector<sock_filter> prog_;
};

// Installed before any thread exists, so every thread and child inherits it.
bool install_sandbox() {
    if (kArch == 0) return false;
    Filter f;
    f.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    f.jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
    f.stmt(BPF_RET | BPF_K, kDeny);  // another ABI's calls: refuse everything
    f.load_nr();
#if defined(__x86_64__)
    f.jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);  // x32 numbers
    f.stmt(BPF_RET | BPF_K, kDeny);
#endif
    for (long nr : {static_cast<long>(SYS_execve), static_cast<long>(SYS_execveat),
                    static_cast<long>(SYS_connect), static_cast<long>(SYS_tkill),
                    static_cast<long>(SYS_ptrace), static_cast<long>(SYS_process_vm_writev)}) {
        f.deny(nr);
    }
#ifdef SYS_pidfd_send_signal
    f.deny(SYS_pidfd_send_signal);
#endif
#ifdef SYS_pidfd_open
    f.deny(SYS_pidfd_open);
#endif
#ifdef SYS_io_uring_setup
    f.deny(SYS_io_uring_setup);  // its operations would bypass the checks here
#endif
    f.allow_only_first_arg(SYS_socket, AF_UNIX);  // no IP, netlink or raw sockets
    const auto self = static_cast<std::uint32_t>(::getpid());
    f.allow_only_first_arg(SYS_kill, self);
    f.allow_only_first_arg(SYS_tgkill, self);
    f.stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return f.install();
}

int g_result_fd = -1;

[[noreturn]] void finish(const Json& result, int code = 0) {
    std::string line = "probe-result " + result.dump() + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(g_result_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Bodies may still be running on pool threads: leave without running any destructor.
    ::_exit(code);
}

// Every forbidden action must fail with EPERM; allowed ones must still work.
[[noreturn]] void self_check() {
    Json out = Json::object();
    {
        pid_t pid = 0;
        char arg0[] = "true";
        char* argv[] = {arg0, nullptr};
        int rc = ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
        out["spawn_refused"] = rc != 0;
    }
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        out["inet_socket_refused"] = fd < 0 && errno == EPERM;
        if (fd >= 0) ::close(fd);
        int fd6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
        out["inet6_socket_refused"] = fd6 < 0 && errno == EPERM;
        if (fd6 >= 0) ::close(fd6);
    }
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        out["unix_socket_allowed"] = fd >= 0;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, "/run/dbus/system_bus_socket", sizeof addr.sun_path - 1);
        int rc = fd >= 0 ? ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) : -1;
        out["connect_refused"] = rc < 0 && errno == EPERM;
        if (fd >= 0) ::close(fd);
    }
    out["signal_other_refused"] = ::kill(::getppid(), 0) < 0 && errno == EPERM;
    out["signal_self_allowed"] = ::kill(::getpid(), 0) == 0;
    finish(Json{{"outcome", "self-check"}, {"checks", out}});
}

bool is_argument_error(const Json& value, const std::string& command) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.rfind("invalid argument \"", 0) == 0 &&
           text.find("\" for command " + command + ":") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    // The answer goes to a private copy of stdout; whatever the body prints is dropped.
    g_result_fd = ::dup(STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    if (g_result_fd < 0 || devnull < 0) return 2;
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);

    if (!install_sandbox())
        finish(Json{{"outcome", "sandbox-unavailable"}, {"message", std::strerror(errno)}}, 3);
    if (argc == 2 && std::string(argv[1]) == "--self-check") self_check();
    if (argc != 3) finish(Json{{"outcome", "usage"}, {"message", "<command> <json-args> | --self-check"}}, 2);

    using namespace corvessa;
    const std::string name = argv[1];
    Json payload = Json::parse(argv[2], nullptr, false);
    if (payload.is_discarded())
        finish(Json{{"outcome", "usage"}, {"message", "the arguments are not JSON"}}, 2);

    static const lib::Dispatcher* dispatcher =
        new lib::Dispatcher(lib::command_table(), platform::runtime::spawn);
    if (!dispatcher->contains(name)) finish(Json{{"outcome", "unknown"}});

    static auto* app = new testing::FakeApp;
    platform::set_app_handle(app);
    auto state = std::make_shared<state::AppState>();
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto answer = promise->get_future();
    dispatcher->dispatch(name, std::move(payload), false, state, *app,
                         [promise](commands::Reply r) { promise->set_value(std::move(r)); });

    // Arguments are read before anything else, so a refusal comes at once.
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        finish(Json{{"outcome", "decoded"}, {"message", "still running"}});
    }
    commands::Reply reply = answer.get();
    if (!reply.ok && is_argument_error(reply.value, name)) {
        finish(Json{{"outcome", "argument-error"}, {"message", reply.value}});
    }
    finish(Json{{"outcome", "decoded"}, {"message", reply.ok ? "answered" : "refused after decoding"}});
}
