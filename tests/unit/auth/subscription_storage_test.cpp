// The subscription file: where it lives, whole writes with owner-only permissions, and the
// one-time conversion of the older enciphered form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "auth/encrypted_storage.h"
#include "constants.h"
#include "unit/api/v2board_test_support.h"
#include "unit/config/config_test_support.h"

namespace {

using namespace corvessa;
using auth::encrypted_storage::EncryptedSubscriptionStorage;
using auth::encrypted_storage::get_subscription_path;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view bytes, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }
    ::chmod(p.c_str(), mode);
}

class SubscriptionStorageTest : public v2board_testing::AccountTest {};

TEST_F(SubscriptionStorageTest, PathFollowsTheHandleAndTheDataDirectory) {
    EXPECT_EQ(get_subscription_path(), data_dir() / "sub.yaml");
    platform::set_app_handle(nullptr);
    EXPECT_EQ(get_subscription_path(),
              root / "data" / "valdorin" / constants::subscription_fallback_file_name());
    {
        testing_support::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
        testing_support::ScopedEnv no_home("HOME", nullptr);
        EXPECT_EQ(get_subscription_path(), fs::path(".") / constants::subscription_local_file_name());
    }
    platform::set_app_handle(&app);
}

TEST_F(SubscriptionStorageTest, SaveReplacesWholeWithOwnerOnlyPermissions) {
    const fs::path path = get_subscription_path();
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::nullopt);  // no file, no directory

    spit(path, "old: content\n", 0644);
    ASSERT_TRUE(EncryptedSubscriptionStorage::save("proxies: []\n").ok());
    EXPECT_EQ(slurp(path), "proxies: []\n");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::optional<std::string>("proxies: []\n"));
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    ASSERT_TRUE(EncryptedSubscriptionStorage::save("").ok());
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::optional<std::string>(""));

    // Overlapping saves leave one of them whole, never a mix.
    const std::string a(200000, 'a'), b(300000, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(EncryptedSubscriptionStorage::save(a).ok());
    });
    std::thread t2([&] {
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(EncryptedSubscriptionStorage::save(b).ok());
    });
    t1.join();
    t2.join();
    const std::string last = slurp(path);
    EXPECT_TRUE(last == a || last == b);
}

TEST_F(SubscriptionStorageTest, PlainFilesAreCheckedForUtf8) {
    const fs::path path = get_subscription_path();
    spit(path, "abc");  // three bytes are never the legacy form
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::optional<std::string>("abc"));
    spit(path, constants::subscription_legacy_marker().substr(0, 3));
    EXPECT_TRUE(EncryptedSubscriptionStorage::load().ok());
    spit(path, "name: \xff\n");
    auto bad = EncryptedSubscriptionStorage::load();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), 3003);
    EXPECT_TRUE(bad.error().text().rfind("订阅内容编码错误: ", 0) == 0);
}

TEST_F(SubscriptionStorageTest, LegacyFilesAreConvertedOnceAndDamagedOnesLeftAlone) {
    const fs::path path = get_subscription_path();
    const std::string text = "proxies:\n  - {name: 🇯🇵 Japan 01, type: ss}\n";
    spit(path, auth::encrypted_storage::encipher_legacy(text), 0640);
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::optional<std::string>(text));
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(mode_of(path), 0640u);  // the conversion keeps the file's permissions
    EXPECT_EQ(EncryptedSubscriptionStorage::load().value(), std::optional<std::string>(text));

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = auth::encrypted_storage::encipher_legacy(text);
    flipped[6] = static_cast<char>(flipped[6] ^ 1);
    std::string tag_flipped = auth::encrypted_storage::encipher_legacy(text);
    tag_flipped.back() = static_cast<char>(tag_flipped.back() ^ 1);
    for (const auto& c : {Case{"ciphertext byte", flipped}, Case{"tag byte", tag_flipped},
                          Case{"marker alone", constants::subscription_legacy_marker()},
                          Case{"not UTF-8 inside", auth::encrypted_storage::encipher_legacy("\xff\xfe")}}) {
        SCOPED_TRACE(c.what);
        spit(path, c.bytes);
        auto r = EncryptedSubscriptionStorage::load();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), 3003);
        const bool utf8_case = std::string(c.what) == "not UTF-8 inside";
        EXPECT_TRUE(r.error().text().rfind(utf8_case ? "订阅内容编码错误: " : "解密失败: ", 0) == 0)
            << r.error().text();
        EXPECT_EQ(slurp(path), c.bytes);  // left unchanged
    }
}

}  // namespace
