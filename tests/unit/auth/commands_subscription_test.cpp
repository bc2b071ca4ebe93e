// The subscription download and the subscription file commands, against the stand-in panel's
// real subscription link, with the file in a temporary data directory.
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "commands_support.h"
#include "constants.h"
#include "unit/config/config_test_support.h"

namespace corvessa::auth_commands_test {
namespace {

using testbed::panel::SubscriptionFlavour;
using testing_support::read_file;
using testing_support::write_file;

// Works out which document the panel serves for a user agent. "meta" is tested before "clash"
// because a string such as "clash.meta" contains both and would otherwise count as plain Clash.
// The copy is lower-cased in place, going through unsigned char because tolower is undefined for
// negative values.
SubscriptionFlavour flavour_of(std::string ua) {
    for (auto& c : ua) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ua.find("meta") != std::string::npos) return SubscriptionFlavour::ClashMeta;
    if (ua.find("clash") != std::string::npos) return SubscriptionFlavour::Clash;
    return SubscriptionFlavour::General;
}

unsigned mode_of(const fs::path& p) {
    // Zeroed so that a failed stat gives mode 0, which fails a comparison with 0600 instead of
    // reading garbage.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Cuts off the file type bits and keeps the permission, set-id and sticky bits: 0100600
    // becomes 0600.
    return st.st_mode & 07777;
}

class SubscriptionCommands : public AccountCommandsTest {
protected:
    // Derives the expected text from the user agent constant the command sends, so a changed
    // constant moves both sides together.
    std::string expected_document() const {
        return panel->subscription_text(kEmail, flavour_of(constants::subscription_user_agent()),
                                        "127.0.0.1");
    }
    bool has_prefix(const LogCapture& logs, const std::string& prefix) const {
        for (const auto& m : logs.messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// Follows one download from start to end: the user fetch supplies the link, the link supplies the
// document, and the document lands in the file from which the runtime configuration is built.
TEST_F(SubscriptionCommands, DownloadStoresTheDocumentWholeOwnerOnlyAndRebuildsTheRuntimeConfig) {
    LogCapture logs;
    const Account a = signed_in();
    // An older file with wider permissions is replaced, and ends up owner-only.
    write_file(subscription_file(), "old: document\n");
    ::chmod(subscription_file().c_str(), 0644);

    Reply r = call("fetch_and_save_subscription");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["email"], kEmail);
    EXPECT_EQ(r.value["subscribe_token"], a.token);

    EXPECT_EQ(subscription_file(), data_dir() / "sub.yaml");
    EXPECT_EQ(read_file(subscription_file()), expected_document());
    // The file existed with 0644, so creating new files with tight permissions is not enough;
    // replacing one has to tighten it too.
    EXPECT_EQ(mode_of(subscription_file()), 0600u);
    EXPECT_TRUE(fs::exists(data_dir() / "runtime.yaml"));

    // The download: the subscription user agent, no Authorization, the panel's link unchanged.
    auto lookups = panel->requests("/user/getSubscribe");
    // One user fetch per download, authorised with the stored auth_data; the download after it
    // carries no session header, since its token is in the query.
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].header("Authorization"), auth_data);
    auto downloads = panel->requests("/client/subscribe");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].method, "GET");
    EXPECT_EQ(downloads[0].query, "token=" + a.token);
    EXPECT_EQ(downloads[0].header("User-Agent"), constants::subscription_user_agent());
    EXPECT_EQ(downloads[0].header("Authorization"), "");

    EXPECT_TRUE(logs.has("Fetching subscription..."));
    EXPECT_TRUE(logs.has("Subscription saved, reload deferred to next connect flow"));
    // The link contains the token, so logging the URL would leak the session. The path is searched
    // for as well, which catches a line that prints the link with its token masked.
    for (const auto& m : logs.messages()) {
        EXPECT_EQ(m.find(a.token), std::string::npos) << m;
        EXPECT_EQ(m.find(auth_data), std::string::npos) << m;
        EXPECT_EQ(m.find("/client/subscribe"), std::string::npos) << m;
    }

    // The file commands see the same document.
    EXPECT_EQ(call("load_subscription").value, expected_document());
    EXPECT_TRUE(call("check_subscription_exists").value.get<bool>());
    EXPECT_EQ(call("get_subscription_path").value, subscription_file().string());
}

TEST_F(SubscriptionCommands, ABodyInAnotherCharsetIsStoredAsUtf8) {
    signed_in();
    // The bytes C8 D5 B1 BE are two characters in GBK and become the six bytes E6 97 A5 E6 9C AC
    // in UTF-8. The charset in the content type is what tells the command to convert.
    panel->script("/client/subscribe",
                  Rule{200, "proxies:\n  - name: \"\xC8\xD5\xB1\xBE 01\"\n", "text/plain; charset=GBK"});
    ASSERT_TRUE(call("fetch_and_save_subscription").ok);
    EXPECT_EQ(read_file(subscription_file()), "proxies:\n  - name: \"\xE6\x97\xA5\xE6\x9C\xAC 01\"\n");
}

// A 2xx answer that is no subscription (a captive portal's page, an empty body, junk, a document
// without nodes) fails and keeps the working file byte for byte.
TEST_F(SubscriptionCommands, ASuccessfulAnswerThatIsNoSubscriptionKeepsTheOldFile) {
    signed_in();
    const std::string old = "proxies:\n  - {name: old, type: ss}\n";
    write_file(subscription_file(), old);
    std::string junk;
    // Makes repeatable junk from printable ASCII: the remainder runs from 0 to 89, so characters
    // run from '!' (33) to 'z' (122), beginning "!zy". It is valid UTF-8 without line breaks, so
    // it has to be refused for its structure and not its encoding. The largest product, about 1.58
    // billion, still fits an int.
    for (int i = 0; i < 200000; ++i) junk += static_cast<char>('!' + (i * 7919) % 90);
    struct Case {
        std::string name;
        Rule answer;
        std::string message_part;
    };
    // Three different refusals: nothing but whitespace counts as empty, text that is no
    // subscription document is named as such, and a well-formed document without proxies, or with
    // an empty list, is said to have no nodes.
    const Case cases[] = {
        {"empty", Rule{200, "", "text/html; charset=UTF-8"}, "订阅内容为空"},
        {"blank", Rule{200, " \r\n\n", "text/plain"}, "订阅内容为空"},
        {"portal", Rule{200, "<!DOCTYPE html>\n<html><body>Sign in to Wi-Fi</body></html>\n", "text/html"},
         "内容不是订阅文件"},
        {"junk", Rule{200, junk, "application/octet-stream"}, "内容不是订阅文件"},
        {"no nodes", Rule{200, "mixed-port: 7890\nrules: []\n", "text/yaml"}, "订阅中没有节点"},
        {"empty list", Rule{200, "proxies: []\n", "text/yaml"}, "订阅中没有节点"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->script("/client/subscribe", c.answer);
        Json e = error_of(call("fetch_and_save_subscription"));
        EXPECT_EQ(e["code"], "E3003");
        const auto message = e["message"].get<std::string>();
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_NE(message.find("已保留原有订阅"), std::string::npos) << message;
        // The file is written once before the loop, so a row that damaged it would fail here and
        // in the rows after it.
        EXPECT_EQ(read_file(subscription_file()), old);
    }
}

// Unlike the 2xx answers above, these are refused by status. The expected message is built from
// the status and its reason phrase, although two of the bodies carry a message of their own.
TEST_F(SubscriptionCommands, AFailedDownloadLeavesTheOldFile) {
    signed_in();
    write_file(subscription_file(), "old: document\n");
    struct Case {
        Rule answer;
        std::string message_part;
    };
    const Case cases[] = {
        {Rule{404, R"({"message":"not here"})"}, "下载订阅失败: HTTP 404 Not Found"},
        {Rule{403, R"({"message":"token is error"})"}, "下载订阅失败: HTTP 403 Forbidden"},
        {Rule{502, "<html>bad gateway</html>", "text/html"}, "下载订阅失败: HTTP 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        panel->script("/client/subscribe", c.answer);
        Json e = error_of(call("fetch_and_save_subscription"));
        EXPECT_EQ(e["code"], "E3003");
        EXPECT_NE(e["message"].get<std::string>().find(c.message_part), std::string::npos) << e.dump();
        EXPECT_EQ(read_file(subscription_file()), "old: document\n");
    }
}

TEST_F(SubscriptionCommands, ARejectedTokenEndsTheSessionAndDownloadsNothing) {
    signed_in();
    // Puts one entry into the cache so that the size of 0 checked below proves clearing; with an
    // empty cache it would prove nothing.
    api::cache::API_CACHE().set(api::cache::CacheKey::custom("marker"), std::vector<int>{1});
    panel->revoke(kEmail);
    Json e = error_of(call("fetch_and_save_subscription"));
    EXPECT_EQ(e["code"], "E4005");
    // Compares the whole event list, so a second session_expired or a stray event fails too.
    EXPECT_EQ(events(), std::vector<std::string>{R"(session_expired {"reason":"token_expired"})"});
    EXPECT_EQ(api::cache::API_CACHE().size(), 0u);
    EXPECT_EQ(panel->count("/client/subscribe"), 0u);
    EXPECT_FALSE(fs::exists(subscription_file()));
    // Ending the session clears the cache and informs the page, but the stored credentials stay.
    EXPECT_TRUE(call("has_credentials").value.get<bool>());
}

TEST_F(SubscriptionCommands, AFailingRuntimeConfigStepStillAnswersTheUser) {
    LogCapture logs;
    signed_in();
    // A directory where the runtime configuration goes makes its write fail.
    const std::string document = "proxies:\n  - {name: a, type: ss}\n";
    panel->script("/client/subscribe", Rule{200, document, "text/yaml"});
    // The child directory keeps runtime.yaml from being empty, so neither a rename onto it nor a
    // plain remove can get it out of the way.
    fs::create_directories(data_dir() / "runtime.yaml" / "in-the-way");
    Reply r = call("fetch_and_save_subscription");
    // The subscription file is written first and counts as the result; a failure in the step after
    // it is logged and does not turn the answer into an error.
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["email"], kEmail);
    EXPECT_EQ(read_file(subscription_file()), document);
    EXPECT_TRUE(has_prefix(logs, "Failed to generate runtime config after subscription update: "));
    EXPECT_TRUE(logs.has("Subscription saved, reload deferred to next connect flow"));
}

// Walks through the failures that come before a download, in the order the command meets them: no
// credentials, no link, an empty link, a failing user fetch. The scripts replace one another on
// the same route.
TEST_F(SubscriptionCommands, RefusalsBeforeTheDownload) {
    // Nothing stored: no request at all.
    Json e = error_of(call("fetch_and_save_subscription"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("未登录"), std::string::npos);
    EXPECT_EQ(standin.requests().size(), 0u);

    // A user without a link.
    signed_in();
    panel->script("/user/getSubscribe",
                  Rule{200, R"({"data":{"email":"user@valdorin.test","transfer_enable":1}})"});
    e = error_of(call("fetch_and_save_subscription"));
    EXPECT_NE(e["message"].get<std::string>().find("订阅链接不可用"), std::string::npos) << e.dump();

    // An empty link passes that test and fails as a download.
    panel->script("/user/getSubscribe",
                  Rule{200, R"({"data":{"email":"user@valdorin.test","subscribe_url":""}})"});
    e = error_of(call("fetch_and_save_subscription"));
    EXPECT_NE(e["message"].get<std::string>().find("下载订阅失败: "), std::string::npos) << e.dump();

    // Any other failure of the user fetch is answered as its own error, not wrapped.
    panel->script("/user/getSubscribe", Rule{500, R"({"message":"boom"})"});
    e = error_of(call("fetch_and_save_subscription"));
    // E4003 here, against E3003 for the missing login above, is what shows that the error was
    // passed through unwrapped.
    EXPECT_EQ(e["code"], "E4003");
    // Covers all four refusals at once, the empty link included: it is reported as a failed
    // download, yet no request reaches the panel.
    EXPECT_EQ(panel->count("/client/subscribe"), 0u);
    EXPECT_FALSE(fs::exists(subscription_file()));
}

TEST_F(SubscriptionCommands, AnActiveMaskMovesTheLinkOntoItsHost) {
    signed_in();
    // Port 0 lets the system pick a free port, and the returned number goes into the mask address.
    // A second listener makes it visible which way a request came in.
    const int mask_port = standin.add_http_listener("mask", 0);
    ASSERT_GT(mask_port, 0);
    const std::string mask = "http://mask.valdorin.test:" + std::to_string(mask_port);
    models::config::CustDomain cust;
    cust.status = true;
    cust.domain = mask;
    cust.ip_domain = "127.0.0.1";
    ASSERT_TRUE(utils::domain_mask::set_domain_mask_config_with_target(cust, mask, std::nullopt).ok());

    ASSERT_TRUE(call("fetch_and_save_subscription").ok);
    auto downloads = panel->requests("/client/subscribe");
    ASSERT_EQ(downloads.size(), 1u);
    // The request must arrive at the mask listener and name the mask in its Host header, port
    // included, while the token query is the same as in the unmasked link.
    EXPECT_EQ(downloads[0].listener, "mask");
    EXPECT_EQ(downloads[0].header("Host"), "mask.valdorin.test:" + std::to_string(mask_port));
    EXPECT_EQ(downloads[0].query, "token=" + panel->account(kEmail)->token);
    EXPECT_EQ(downloads[0].header("User-Agent"), constants::subscription_user_agent());
}

TEST_F(SubscriptionCommands, OverlappingDownloadsNeverLeaveAMixedFile) {
    signed_in();
    // A large document makes a partial write observable if there were one.
    std::string big = "proxies:\n";
    // Gives a document of roughly 690 kB, large enough that writing it in place would leave a
    // window in which the reader sees part of it.
    for (int i = 0; i < 20000; ++i) big += "  - {name: \"node " + std::to_string(i) + "\", type: ss}\n";
    panel->script("/client/subscribe", Rule{200, big, "text/yaml"});
    write_file(subscription_file(), "old: document\n");

    // Shared by the threads, hence atomic. The threads only count, and the checks are made on the
    // main thread after the joins.
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string seen = read_file(subscription_file());
            // Either complete text is fine at any moment. The old file has to be in place before
            // the reader starts, because anything else it reads, an empty text included, counts as
            // mixed.
            if (seen != big && seen != "old: document\n") ++mixed;
        }
    });
    std::vector<std::thread> downloads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        downloads.emplace_back([&] { ok += call("fetch_and_save_subscription").ok ? 1 : 0; });
    // The order matters: the downloads are joined before done is set, so the reader keeps looking
    // for as long as one of them may still write.
    for (auto& t : downloads) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(read_file(subscription_file()), big);
    EXPECT_EQ(mode_of(subscription_file()), 0600u);
}

TEST_F(SubscriptionCommands, FileCommandsWithoutAFile) {
    // The second pass shows that deleting a file that is not there leaves the same state behind.
    // Absence is a normal answer (false or null) for these commands, not an error.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(call("check_subscription_exists").value.get<bool>());
        Reply loaded = call("load_subscription");
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.value.is_null());
        Reply deleted = call("delete_subscription_file");
        ASSERT_TRUE(deleted.ok);
        EXPECT_TRUE(deleted.value.is_null());
    }
    EXPECT_EQ(standin.requests().size(), 0u);
}

TEST_F(SubscriptionCommands, DeleteRemovesTheFileAndRefusesADirectory) {
    write_file(subscription_file(), "a: 1\n");
    ASSERT_TRUE(call("delete_subscription_file").ok);
    EXPECT_FALSE(fs::exists(subscription_file()));
    EXPECT_TRUE(call("delete_subscription_file").ok);

    // An empty directory is the telling case: a general remove would delete it without complaint,
    // so the command has to refuse it explicitly. The existence check does not look at the type
    // and answers true.
    fs::create_directories(subscription_file());
    EXPECT_TRUE(call("check_subscription_exists").value.get<bool>());
    Json e = error_of(call("delete_subscription_file"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("删除订阅失败: "), std::string::npos) << e.dump();
    EXPECT_TRUE(fs::is_directory(subscription_file()));
}

TEST_F(SubscriptionCommands, ADanglingLinkCountsAsNoFileAndStays) {
    // The link cannot be created unless its directory exists; its target is deliberately not
    // created.
    fs::create_directories(subscription_file().parent_path());
    fs::create_symlink(root / "nowhere", subscription_file());
    EXPECT_FALSE(call("check_subscription_exists").value.get<bool>());
    EXPECT_TRUE(call("delete_subscription_file").ok);
    // symlink_status looks at the link itself. fs::exists would follow it to the missing target
    // and report false whether or not the link was still there.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(subscription_file())));
}

TEST_F(SubscriptionCommands, LoadSubscriptionReportsUnreadableText) {
    // The bytes FF and FE cannot occur in UTF-8, so loading has to fail with an encoding error
    // rather than return altered text.
    write_file(subscription_file(), "a: \xFF\xFE\n");
    Json e = error_of(call("load_subscription"));
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_NE(e["message"].get<std::string>().find("订阅内容编码错误"), std::string::npos) << e.dump();
}

}  // namespace
}  // namespace corvessa::auth_commands_test
