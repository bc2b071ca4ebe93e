#include "commands/auth/subscription_download.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "auth/encrypted_storage.h"
#include "commands/auth/mask_url.h"
#include "commands/auth/text_decode.h"
#include "commands/config/runtime.h"
#include "constants.h"
#include "utils/domain_mask.h"
#include "utils/file.h"
#include "utils/http.h"
#include "utils/logger.h"
#include "utils/yaml.h"

namespace corvessa::commands::auth {

using models::v2board::user::User;

namespace {

// The link the download goes to: moved onto the mask's host while a mask with status on is
// active and its domain is an absolute URL; unchanged otherwise.
std::string download_url(const std::string& subscribe_url) {
    std::optional<std::string> mask_domain;
    {
        auto& slot = utils::domain_mask::DOMAIN_MASK_RUNTIME();
        std::shared_lock lock(slot.mutex);
        if (slot.mask && slot.mask->cust_domain.status) mask_domain = slot.mask->cust_domain.domain;
    }
    if (!mask_domain) return subscribe_url;
    return rewrite_url_with_mask(subscribe_url, *mask_domain).value_or(subscribe_url);
}

// Why a downloaded body cannot serve as the subscription, or nothing when it can. A captive
// portal's page, an empty answer or junk must never replace a working file: the next connect
// would fail with nothing to fall back on. The client reads subscriptions as the core's YAML
// with a list of proxies, so that is what a usable body is.
std::optional<std::string> unusable_reason(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "订阅内容为空";
    auto doc = utils::yaml::parse(text);
    if (!doc || !doc->is_mapping()) return "内容不是订阅文件";
    const auto* proxies = doc->find("proxies");
    if (proxies == nullptr || !proxies->is_sequence() || proxies->items().empty()) return "订阅中没有节点";
    return std::nullopt;
}

}  // namespace

Outcome<User> fetch_and_save_subscription() {
    CLOG_INFO("Fetching subscription...");
    auto creds = require_credentials();
    if (creds.index() == 1) return std::get<1>(std::move(creds));
    // Through a platform gateway the lookup goes as the subscription download does.
    auto client =
        create_api_client_with_timeout(kSubscriptionLookupTimeout, constants::subscription_user_agent());
    if (client.index() == 1) return std::get<1>(std::move(client));

    auto fetched = handle_api_error(std::get<0>(client).get_full_user(std::get<0>(creds).auth_data));
    if (fetched.index() == 1) return fetched;
    User user = std::get<0>(std::move(fetched));
    if (!user.subscribe_url) return wrap_text("订阅链接不可用");

    // The link and the document are the user's secrets: neither is ever logged.
    const std::string url = download_url(*user.subscribe_url);
    auto http = utils::domain_mask::build_http_client(kSubscriptionDownloadTimeout,
                                                      constants::subscription_user_agent());
    if (!http) return wrap_text(fmt::format("创建 HTTP 客户端失败: {}", wrapped_detail(http.error())));

    auto response = http->get(url);
    if (!response) return wrap_text(fmt::format("下载订阅失败: {}", response.error().message));
    const auto& res = response.value();
    if (!res.success()) {
        return wrap_text(
            fmt::format("下载订阅失败: HTTP {}",
                        api::v2board::status_display(static_cast<std::uint16_t>(res.status), res.reason)));
    }
    const auto content_type = res.header("Content-Type");
    std::optional<std::string_view> ct;
    if (content_type) ct = *content_type;
    const std::string text = decode_body_text(res.body, ct);
    if (auto why = unusable_reason(text)) {
        CLOG_WARN("Downloaded subscription is not usable ({} bytes): {}; the stored one is kept", text.size(),
                  *why);
        return wrap_text(fmt::format("下载订阅失败: {}，已保留原有订阅", *why));
    }

    // Written to a new owner-only file beside the old one and renamed over it, so a reader or a
    // second download running at the same time never sees a mix of two documents.
    const auto path = ::corvessa::auth::encrypted_storage::get_subscription_path();
    if (Status st = ::corvessa::auth::encrypted_storage::EncryptedSubscriptionStorage::save_to(path, text);
        !st)
        return wrap_error(st.error());
    CLOG_DEBUG("Subscription saved to: {}", utils::file::quoted(path));

    if (auto err = config::runtime::generate_runtime_config())
        CLOG_WARN("Failed to generate runtime config after subscription update: {}", *err);
    CLOG_INFO("Subscription saved, reload deferred to next connect flow");
    return user;
}

}  // namespace corvessa::commands::auth
