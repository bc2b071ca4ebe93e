// The stored login in the application-data file: round trip, restart, and what a damaged or
// unwritable file does to load, save and delete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "auth/credentials.h"
#include "state/encrypted_app_data.h"
#include "unit/api/v2board_test_support.h"
#include "unit/system/system_test_support.h"

namespace {

using namespace corvessa;
using auth::credentials::CredentialManager;
using models::v2board::user::AuthCredentials;
namespace ead = state::encrypted_app_data;

class CredentialsTest : public v2board_testing::AccountTest {
protected:
    std::filesystem::path file() const { return ead::ENCRYPTED_APP_DATA_MANAGER().get_file_path(); }
    // A fresh process: the manager forgets what it read.
    void restart() { ead::reset_manager_for_testing(); }
};

TEST_F(CredentialsTest, SavedCredentialsSurviveARestart) {
    system_test::LogCapture logs;
    EXPECT_EQ(CredentialManager::load(), std::nullopt);
    EXPECT_TRUE(logs.has("No credentials found"));

    const AuthCredentials c{"tok-secret-value", "Bearer secret-auth", 1700000123};
    ASSERT_TRUE(CredentialManager::save(c).ok());
    EXPECT_EQ(CredentialManager::load(), c);
    restart();
    EXPECT_EQ(CredentialManager::load(), c);

    ASSERT_TRUE(CredentialManager::delete_credentials().ok());
    restart();
    EXPECT_EQ(CredentialManager::load(), std::nullopt);
    EXPECT_TRUE(ead::from_json_text(ead::to_json_text(ead::ENCRYPTED_APP_DATA_MANAGER().snapshot())).ok());

    // No line carries the token or the authorisation value.
    for (const auto& m : logs.messages()) {
        EXPECT_EQ(m.find("secret-auth"), std::string::npos) << m;
        EXPECT_EQ(m.find("tok-secret-value"), std::string::npos) << m;
    }
}

TEST_F(CredentialsTest, DamagedFileReadsAsSignedOutAndRefusesASave) {
    std::filesystem::create_directories(file().parent_path());
    { std::ofstream(file(), std::ios::binary) << "CAPP!!!not base64"; }
    system_test::LogCapture logs;
    EXPECT_EQ(CredentialManager::load(), std::nullopt);
    bool warned = false;
    for (const auto& m : logs.messages()) warned |= m.rfind("Failed to ensure loaded: ", 0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(logs.has("No credentials found"));

    auto saved = CredentialManager::save({"t", "a", 1});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), 3003);
    EXPECT_EQ(CredentialManager::load(), std::nullopt);

    // Deleting replaces the damaged file with a readable one without credentials.
    ASSERT_TRUE(CredentialManager::delete_credentials().ok());
    restart();
    EXPECT_EQ(CredentialManager::load(), std::nullopt);
    ASSERT_TRUE(CredentialManager::save({"t", "a", 1}).ok());
}

TEST_F(CredentialsTest, AFailedWriteKeepsTheNewRecordInMemory) {
    if (::geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind root";
    ASSERT_TRUE(CredentialManager::save({"t1", "a1", 1}).ok());
    const auto dir = file().parent_path();
    ::chmod(dir.c_str(), 0500);
    auto r = CredentialManager::save({"t2", "a2", 2});
    ::chmod(dir.c_str(), 0700);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(CredentialManager::load(), (AuthCredentials{"t2", "a2", 2}));
    restart();
    EXPECT_EQ(CredentialManager::load(), (AuthCredentials{"t1", "a1", 1}));
}

TEST_F(CredentialsTest, StoredRecordOfTheWrongShapeMakesTheFileUnreadable) {
    for (const char* creds :
         {R"({"token":"t","auth_data":"a","saved_at":"1"})", R"({"token":"t","saved_at":1})",
          R"({"token":"t","auth_data":"a","saved_at":1.5})"}) {
        SCOPED_TRACE(creds);
        std::string json =
            std::string(R"({"version":1,"credentials":)") + creds +
            R"(,"state":{"version":1,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z",)"
            R"("pid":null,"clean_shutdown":false,"modifications":[],"metadata":{}}})";
        std::filesystem::create_directories(file().parent_path());
        { std::ofstream(file(), std::ios::binary | std::ios::trunc) << ead::encrypt(json); }
        restart();
        EXPECT_EQ(CredentialManager::load(), std::nullopt);
    }
}

}  // namespace
