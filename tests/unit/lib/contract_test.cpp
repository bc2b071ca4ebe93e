// The front end's command contract (frontend/src/commands.contract.json) against the native
// side: every command the page calls must be a row of the real dispatch table that decodes the
// arguments the page sends and reads every key of them, and every plugin call must be one the
// platform layer answers with the same argument rules. A renamed command or argument key fails
// here.
//
// Command bodies act once their arguments are read, so each entry runs in a probe process
// (tests/contract/contract_probe.cpp) under a system-call filter that refuses programs, network
// sockets, socket connections and signals to other processes, with throw-away home and XDG
// directories, an empty PATH and no display or session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_table.h"
#include "platform/bridge_protocol.h"

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace bridge = platform::bridge;
using Json = nlohmann::ordered_json;

// Commands the page already calls whose rows are still being written. Each name must be in the
// contract and absent from the table: once a row lands, its name must leave this list (and from
// then on its entries are decoded like all others).
const std::set<std::string> kStillToLand = {};

#ifdef CORVESSA_CONTRACT_FILE
const fs::path kContractFile = CORVESSA_CONTRACT_FILE;
const fs::path kProbe = CORVESSA_CONTRACT_PROBE;
#else
const fs::path kContractFile;
const fs::path kProbe;
#endif

struct Entry {
    std::string command;
    Json args;
};

struct Contract {
    std::vector<Entry> commands;
    std::vector<Entry> plugin;
};

Contract load_contract() {
    std::ifstream in(kContractFile);
    EXPECT_TRUE(in) << "cannot read " << kContractFile;
    Json doc = Json::parse(in, nullptr, false);
    Contract out;
    if (doc.is_discarded() || !doc.is_object()) {
        ADD_FAILURE() << kContractFile << " is not a JSON object";
        return out;
    }
    for (auto [key, list] : {std::pair{"commands", &out.commands}, std::pair{"plugin", &out.plugin}}) {
        if (!doc.contains(key) || !doc[key].is_array()) {
            ADD_FAILURE() << "the contract has no \"" << key << "\" list";
            continue;
        }
        for (const auto& e : doc[key]) {
            if (!e.is_object() || !e.contains("command") || !e["command"].is_string() ||
                !e.contains("args") || !e["args"].is_object()) {
                ADD_FAILURE() << "malformed " << key << " entry " << e.dump();
                continue;
            }
            list->push_back({e["command"].get<std::string>(), e["args"]});
        }
    }
    return out;
}

std::set<std::string> table_names() {
    std::set<std::string> out;
    for (const auto& row : lib::command_table()) out.emplace(row.name);
    return out;
}

// The shape of an argument object: its keys with the JSON type of each value.
std::string shape_of(const Json& args) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : args.items()) parts.push_back(k + ":" + v.type_name());
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) out += p + ",";
    return out;
}

// A value that no reader of the original one accepts: the original's reader must name its key
// in an argument error when it gets this instead.
Json wrong_type_for(const Json& original) {
    if (original.is_structured()) return Json("not-a-structure");
    return Json::object({{"unexpected", Json::array()}});
}

std::string entry_text(const Entry& e) {
    return e.command + " " + e.args.dump();
}

// --- the probe process ---

struct ProbeResult {
    std::string outcome;  // "unknown", "argument-error", "decoded", or a failure of the probe itself
    std::string message;
    Json raw;
};

class Sandbox {
public:
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-contract-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
        for (const char* d : {"home", "config", "data", "cache", "state", "runtime", "tmp", "bin", "dev"}) {
            std::error_code ec;
            fs::create_directories(root_ / d, ec);
        }
        std::error_code ec;
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // A complete environment of its own: nothing of the test's (DISPLAY, WAYLAND_DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS, the user's directories) reaches the probe.
    std::vector<std::string> environment() const {
        return {
            "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
            "TMPDIR=" + (root_ / "tmp").string(),
            "PATH=" + (root_ / "bin").string(),              // empty: no helper program can be found
            "CORVESSA_DEV_DIR=" + (root_ / "dev").string(),  // empty: no core is found
            "GSETTINGS_BACKEND=memory",
            "LANG=C.UTF-8",
        };
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

ProbeResult run_probe(const std::vector<std::string>& args) {
    Sandbox box;
    std::vector<std::string> argv_s = {kProbe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    auto env_s = box.environment();
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"probe-failed", "pipe", {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string cwd = (box.root() / "home").string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {"probe-failed", std::string("cannot start the probe: ") + std::strerror(rc), {}};
    }

    // The probe answers within about a second; a probe that hangs is ended and reported.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool timed_out = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return {"probe-failed", "the probe did not answer within 15 s", {}};

    constexpr std::string_view kPrefix = "probe-result ";
    auto at = out.find(kPrefix);
    if (at == std::string::npos) return {"probe-failed", "no answer; output: " + out, {}};
    auto line = out.substr(at + kPrefix.size());
    line = line.substr(0, line.find('\n'));
    Json r = Json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.contains("outcome")) return {"probe-failed", "unreadable answer: " + line, {}};
    ProbeResult res{r["outcome"].get<std::string>(), "", r};
    if (r.contains("message"))
        res.message = r["message"].is_string() ? r["message"].get<std::string>() : r["message"].dump();
    return res;
}

// Runs every job, a few probes at a time (the machine is shared).
std::vector<ProbeResult> run_probes(const std::vector<std::vector<std::string>>& jobs) {
    std::vector<ProbeResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) results[i] = run_probe(jobs[i]);
        });
    }
    for (auto& t : workers) t.join();
    return results;
}

class CommandContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (kProbe.empty()) GTEST_FAIL() << "built without the contract probe (tests/Tests.cmake)";
        contract_ = load_contract();
        ASSERT_FALSE(contract_.commands.empty());
        ASSERT_FALSE(contract_.plugin.empty());
        names_ = table_names();
    }
    Contract contract_;
    std::set<std::string> names_;
};

TEST_F(CommandContract, ProbeSandboxHolds) {
    auto r = run_probe({"--self-check"});
    ASSERT_EQ(r.outcome, "self-check") << r.message;
    for (const auto& [check, passed] : r.raw["checks"].items()) EXPECT_TRUE(passed.get<bool>()) << check;
    EXPECT_EQ(r.raw["checks"].size(), 7u);
}

// One entry per argument shape; two entries of one shape must at least send different values
// (as the log levels of log_frontend_message do), never the same call twice.
TEST_F(CommandContract, EntriesAreDistinct) {
    std::map<std::string, std::set<std::string>> by_shape;
    for (const auto* list : {&contract_.commands, &contract_.plugin}) {
        for (const auto& e : *list) {
            EXPECT_TRUE(by_shape[e.command + " " + shape_of(e.args)].insert(e.args.dump()).second)
                << "the same entry twice: " << entry_text(e);
        }
    }
    for (const auto& e : contract_.commands) {
        EXPECT_FALSE(bridge::split_plugin(e.command)) << e.command << " belongs in the \"plugin\" list";
    }
}

TEST_F(CommandContract, EveryCommandIsInTheTableOrStillToLand) {
    std::set<std::string> in_contract;
    for (const auto& e : contract_.commands) {
        in_contract.insert(e.command);
        if (names_.count(e.command) || kStillToLand.count(e.command)) continue;
        ADD_FAILURE() << "the page calls \"" << e.command << "\", which the dispatch table does not know";
    }
    for (const auto& name : kStillToLand) {
        EXPECT_TRUE(in_contract.count(name))
            << name << " is listed as still to land but the page never calls it";
        EXPECT_FALSE(names_.count(name))
            << name
            << " is in the dispatch table now: remove it from kStillToLand so its "
               "entries are decoded";
    }
}

// Each entry decodes through its row, and each of its keys is read: the same call with one
// key's value of a wrong type must be refused with an argument error naming that key.
TEST_F(CommandContract, EveryCommandDecodesTheArgumentsThePageSends) {
    struct Job {
        const Entry* entry;
        std::string mutated_key;  // empty: the entry as it is
    };
    std::vector<Job> jobs;
    std::vector<std::vector<std::string>> argv;
    for (const auto& e : contract_.commands) {
        if (!names_.count(e.command)) continue;
        jobs.push_back({&e, ""});
        argv.push_back({e.command, e.args.dump()});
        for (const auto& [key, value] : e.args.items()) {
            Json mutated = e.args;
            mutated[key] = wrong_type_for(value);
            jobs.push_back({&e, key});
            argv.push_back({e.command, mutated.dump()});
        }
    }
    ASSERT_FALSE(jobs.empty());
    auto results = run_probes(argv);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        const auto& r = results[i];
        if (job.mutated_key.empty()) {
            EXPECT_EQ(r.outcome, "decoded") << entry_text(*job.entry) << ": " << r.message;
        } else {
            EXPECT_EQ(r.outcome, "argument-error")
                << job.entry->command << " never reads the key \"" << job.mutated_key
                << "\" the page sends (renamed on one side?): " << r.message;
            if (r.outcome == "argument-error") {
                EXPECT_NE(r.message.find("\"" + job.mutated_key + "\""), std::string::npos) << r.message;
            }
        }
    }
}

// The probe tells the three outcomes apart: a missing or mistyped key and an unknown name do
// not pass as decoded.
TEST_F(CommandContract, ProbeReportsRefusalsAndUnknownNames) {
    struct Case {
        std::string command;
        std::string args;
        std::string outcome;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"select_proxy", R"({"group":"Proxy","name":"Tokyo 01"})", "argument-error", "\"proxy\""},
        {"set_proxy_mode", R"({"proxyMode":"global"})", "argument-error", "\"mode\""},
        {"wait_api_ready", R"({"timeoutMs":"5000"})", "argument-error", "\"timeoutMs\""},
        {"select_proxy", R"({"group":"Proxy","proxy":"Tokyo 01"})", "decoded", ""},
        // A key no body reads passes unnoticed whatever its value: hence the wrong-type calls
        // above, one per key the page sends.
        {"wait_api_ready", R"({"timeout_ms":{"unexpected":[]}})", "decoded", ""},
        {"selectProxy", R"({})", "unknown", ""},
        {"plugin:window|minimize", R"({})", "unknown", ""},
    };
    std::vector<std::vector<std::string>> argv;
    for (const auto& c : cases) argv.push_back({c.command, c.args});
    auto results = run_probes(argv);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].outcome, cases[i].outcome) << cases[i].command << " " << results[i].message;
        EXPECT_NE(results[i].message.find(cases[i].message), std::string::npos) << results[i].message;
    }
}

TEST_F(CommandContract, PluginCallsAreThePlatformsOwnAndDecode) {
    const auto& builtin = bridge::builtin_plugin_commands();
    for (const auto& e : contract_.plugin) {
        auto pc = bridge::split_plugin(e.command);
        ASSERT_TRUE(pc) << e.command << " is not a plugin call";
        EXPECT_NE(std::find(builtin.begin(), builtin.end(), e.command), builtin.end())
            << "the platform layer does not answer " << e.command;
        auto d = bridge::decode_plugin_args(*pc, e.args);
        EXPECT_TRUE(d.known) << e.command;
        EXPECT_FALSE(d.error) << entry_text(e) << ": " << d.error.value_or("");
        for (const auto& [key, value] : e.args.items()) {
            Json mutated = e.args;
            mutated[key] = wrong_type_for(value);
            auto m = bridge::decode_plugin_args(*pc, mutated);
            ASSERT_TRUE(m.error) << e.command << " never reads the key \"" << key << "\" the page sends";
            EXPECT_NE(m.error->find("\"" + key + "\""), std::string::npos) << *m.error;
        }
    }
}

// The platform's own argument rules, as the window and opener handlers apply them.
TEST(PluginArguments, DecodingTable) {
    struct Case {
        std::string command;
        std::string payload;
        bool known;
        std::string error;  // a fragment of the argument error; empty: accepted
    };
    const std::vector<Case> cases = {
        {"plugin:window|set_size", R"({"width":990,"height":648})", true, ""},
        {"plugin:window|set_size", R"({"width":990.6,"height":1})", true, ""},
        {"plugin:window|set_size", R"({"width":0,"height":648})", true,
         "\"width\" for command plugin:window|set_size"},
        {"plugin:window|set_size", R"({"width":990})", true, "\"height\""},
        {"plugin:window|set_size", R"({"width":"990","height":648})", true, "\"width\""},
        {"plugin:window|set_size", R"({"width":65536,"height":648})", true, "a size from 1 to 65535"},
        {"plugin:window|set_zoom", R"({"factor":0.9})", true, ""},
        {"plugin:window|set_zoom", R"({"factor":10})", true, ""},
        {"plugin:window|set_zoom", R"({"factor":0})", true, "\"factor\""},
        {"plugin:window|set_zoom", R"({"factor":10.5})", true, "a zoom factor above 0 and up to 10"},
        {"plugin:window|minimize", R"([1,2])", true, ""},
        {"plugin:window|set_background_color", R"({"color":"#1f1418"})", true, ""},
        {"plugin:window|set_background_color", R"({"color":"#A0b0C0"})", true, ""},
        {"plugin:window|set_background_color", R"({"color":"#1f141"})", true, "\"color\""},
        {"plugin:window|set_background_color", R"({"color":"1f1418"})", true, "\"color\""},
        {"plugin:window|set_background_color", R"({"color":"#1f1418; }"})", true, "\"color\""},
        {"plugin:window|set_background_color", R"j({"color":"hsl(340 20% 10%)"})j", true, "\"color\""},
        {"plugin:window|set_background_color", R"({"color":"#gg1418"})", true, "\"color\""},
        {"plugin:window|set_background_color", R"({})", true, "\"color\""},
        {"plugin:opener|open_url", R"({"url":"https://example.com/"})", true, ""},
        {"plugin:opener|open_url", R"({"link":"https://example.com/"})", true,
         "\"url\" for command plugin:opener|open_url: expected a string"},
        {"plugin:opener|reveal_item_in_dir", R"({"path":"/tmp/a.zip"})", true, ""},
        {"plugin:opener|reveal_item_in_dir", R"({"path":"a.zip"})", true, "expected an absolute path"},
        {"plugin:opener|open_path", R"({"path":""})", true, "\"path\""},
        {"plugin:event|ready", R"({})", true, ""},
        {"plugin:event|listen", R"({})", false, ""},
        {"plugin:window|maximize", R"({})", false, ""},
        {"plugin:vpn|start_vpn", R"({})", false, ""},
    };
    for (const auto& c : cases) {
        auto pc = bridge::split_plugin(c.command);
        ASSERT_TRUE(pc) << c.command;
        auto d = bridge::decode_plugin_args(*pc, Json::parse(c.payload));
        EXPECT_EQ(d.known, c.known) << c.command;
        if (c.error.empty()) {
            EXPECT_FALSE(d.error) << c.command << " " << c.payload << ": " << d.error.value_or("");
        } else {
            ASSERT_TRUE(d.error) << c.command << " " << c.payload;
            EXPECT_NE(d.error->find(c.error), std::string::npos) << *d.error;
        }
    }
    auto sized =
        bridge::decode_plugin_args({"window", "set_size"}, Json::parse(R"({"width":990,"height":648})"));
    EXPECT_EQ(sized.args.width, 990);
    EXPECT_EQ(sized.args.height, 648);
}

}  // namespace
}  // namespace corvessa
