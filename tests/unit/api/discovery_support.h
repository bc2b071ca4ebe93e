// Shared pieces of the discovery and HTTP tests: a temporary home for the application-data
// file, the stand-in service on loopback, a test CA made with the openssl tool, a movable clock,
// and the link-list encipherer the build uses (same key and nonce).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "api/oss.h"
#include "constants.h"
#include "platform/app_handle.h"
#include "security/key_derive.h"
#include "standin.h"
#include "state/encrypted_app_data.h"
#include "utils/base64.h"
#include "utils/domain_mask.h"
#include "utils/http.h"
#include "utils/time.h"

// Test support that lets discovery code run against a loopback service instead of the real
// network. The fixture redirects the home and XDG variables to a temporary directory, clears
// process-wide state, and then lets a test add listeners and hand the client a freshly enciphered
// link list. Environment, clock, link override and CA bundle are global to the process, so
// teardown puts them back before another test starts. The certificate helper shells out to
// openssl, while link encipherment calls the EVP API directly with the key and nonce the client
// code supplies.
extern char** environ;

namespace corvessa::discovery_testing {

namespace fs = std::filesystem;
using testbed::panel::Json;
using testbed::panel::Rule;
using testbed::panel::Standin;

// Returns an empty path when the directory can't be created, so callers test for that before using
// it. mkdtemp overwrites the XXXXXX in place, which is why the template is a mutable string.
inline fs::path make_temp_dir(const char* stem) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
}

// Runs a program with an argument vector; true when it exits with 0.
inline bool run_program(const std::vector<std::string>& argv) {
    // The pointers borrow from `argv`, which outlives the spawn, and the closing null marks the
    // end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is looked up on PATH. A spawn error comes back as the return value, not through
    // errno, and then there is no child to wait for.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A CA and one server certificate for `dns_name`, written into `dir`.
struct TestCa {
    // These are only paths; the files last as long as the directory passed to make_test_ca.
    fs::path ca_pem, leaf_pem, leaf_key;
};
inline std::optional<TestCa> make_test_ca(const fs::path& dir, const std::string& dns_name) {
    TestCa ca{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key"};
    const fs::path ca_key = dir / "ca.key", csr = dir / "leaf.csr", ext = dir / "leaf.ext";
    {
        // The inner block closes the stream, so the extensions are flushed to disk before openssl
        // reads them.
        std::ofstream e(ext);
        e << "subjectAltName=DNS:" << dns_name
          << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    // The order matters: the last command signs the request from the second with the CA key and
    // certificate from the first. The && chain stops at the first failure, and the caller then
    // gets nullopt.
    const bool ok =
        run_program({"openssl",
                     "req",
                     "-x509",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-keyout",
                     ca_key.string(),
                     "-out",
                     ca.ca_pem.string(),
                     "-days",
                     "2",
                     "-subj",
                     "/CN=Corvessa Test CA",
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"}) &&
        run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", ca.leaf_key.string(), "-out", csr.string(), "-subj", "/CN=" + dns_name}) &&
        run_program({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.ca_pem.string(), "-CAkey",
                     ca_key.string(), "-CAcreateserial", "-out", ca.leaf_pem.string(), "-days", "2",
                     "-extfile", ext.string()});
    if (!ok) return std::nullopt;
    return ca;
}

// Enciphers a link list the way the build does: AES-256-GCM under the brand's link key and
// nonce, Base64 of ciphertext and tag.
inline std::string encipher_links(const std::string& plain) {
    const auto key = security::key_derive::derive_oss_key();
    const auto nonce = api::oss::oss_links_nonce();
    // GCM adds no padding, so the ciphertext is as long as the input and 16 more bytes hold the
    // tag: a 20-byte list gives 36 bytes before Base64.
    std::string sealed(plain.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce itself is supplied.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    int total = len;
    // Finalising writes no further bytes in GCM but completes the tag, so it must come before the
    // tag is fetched.
    EVP_EncryptFinal_ex(ctx, out + total, &len);
    total += len;
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + total);
    EVP_CIPHER_CTX_free(ctx);
    return utils::base64::encode(sealed);
}

// Sets an environment variable for the lifetime of the object, then restores the earlier value. An
// empty `old_` means the variable was not set at all, which differs from set to an empty string,
// so the destructor unsets it.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const std::string& value) : name_(name) {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A clock that tests move by hand.
struct TestClock {
    utils::time::SystemTime now = utils::time::SystemTime(std::chrono::seconds(1'800'000'000));
    // The callback captures `this` and reads `now` at each call, so a later advance() shows
    // without reinstalling: after advance(60s) the clock reads 1'800'000'060. The object must stay
    // alive and in place while the callback can still be called.
    void install() {
        utils::time::set_clock_for_testing([this] { return now; });
    }
    void advance(std::chrono::seconds s) { now += s; }
};

// Waits up to `limit` for `cond`; the stand-in counts asynchronously to the client.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // The steady clock keeps this deadline independent of a TestClock installed by the test.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and makes a zero limit still test once.
    return cond();
}

inline Json guest_config(int email_verify = 0) {
    return Json{{"is_email_verify", email_verify}, {"is_invite_force", 0},
                {"email_whitelist_suffix", 0},     {"is_recaptcha", 0},
                {"recaptcha_site_key", nullptr},   {"app_description", "stand-in"},
                {"app_url", "http://127.0.0.1"},   {"logo", nullptr}};
}

// Wraps the configuration in a `data` object, giving the text of a whole response body.
inline std::string guest_body(int email_verify = 0) {
    return Json{{"data", guest_config(email_verify)}}.dump();
}

// A temporary home (application-data file, XDG dirs), fresh process-wide discovery state and
// the stand-in service with areas installed. Listeners are added by each test.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion returns from SetUp at once, so the environment is not redirected to
        // paths under an empty root.
        root = make_temp_dir("corvessa-discovery");
        ASSERT_FALSE(root.empty());
        home_.emplace("HOME", root.string());
        data_.emplace("XDG_DATA_HOME", (root / "data").string());
        config_.emplace("XDG_CONFIG_HOME", (root / "config").string());
        platform::set_app_handle(nullptr);
        state::encrypted_app_data::reset_manager_for_testing();
        api::oss::reset_global_api_config_for_testing();
        utils::domain_mask::clear_domain_mask_config();
        testbed::panel::install_oss_area(standin);
        testbed::panel::install_guest_area(standin);
    }
    void TearDown() override {
        // The service stops first, so it is no longer answering while the shared state below is
        // reset. The environment variables still point into the temporary home here, because their
        // guards are destroyed only with the fixture, after TearDown.
        standin.stop();
        api::oss::OssClient::set_enciphered_links_for_testing(std::nullopt);
        utils::http::set_default_ca_bundle_for_testing("");
        utils::time::set_clock_for_testing({});
        utils::domain_mask::clear_domain_mask_config();
        api::oss::reset_global_api_config_for_testing();
        state::encrypted_app_data::reset_manager_for_testing();
        std::error_code ec;
        // The error_code overload reports a failed removal through `ec` instead of throwing out of
        // teardown.
        fs::remove_all(root, ec);
    }

    std::string url(const std::string& listener, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(standin.port_of(listener)) + path;
    }
    // Points the discovery client at the given links (enciphered like the build does).
    void use_links(const std::vector<std::string>& links) {
        std::string plain;
        // The separator goes before each link except the first, so {"a", "b"} becomes "a|b". A
        // link must not contain '|' itself.
        for (std::size_t i = 0; i < links.size(); ++i) plain += (i ? "|" : "") + links[i];
        api::oss::OssClient::set_enciphered_links_for_testing(encipher_links(plain));
    }

    fs::path root;
    Standin standin;

private:
    // Optional because the values depend on `root`, which is known only once SetUp has run.
    std::optional<ScopedEnvVar> home_, data_, config_;
};

}  // namespace corvessa::discovery_testing
