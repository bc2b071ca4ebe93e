// The client and the account commands against the stand-in panel API: a real sign-in, its
// auth_data accepted and nothing else, stateful invitations, orders, coupons and gift cards,
// and a revoked session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/v2board/client.h"
#include "auth/credentials.h"
#include "commands/auth/lists.h"
#include "commands/auth/notices.h"
#include "commands/auth/payment.h"
#include "commands/auth/user_info.h"
#include "panel_api.h"
#include "unit/api/v2board_test_support.h"

namespace {

using namespace corvessa;
namespace ca = commands::auth;
namespace tp = testbed::panel;
using api::cache::API_CACHE;
using api::cache::CacheKey;
using Json = nlohmann::json;

constexpr const char* kEmail = "user@valdorin.test";
constexpr const char* kPassword = "password123";

class V2boardPanelTest : public v2board_testing::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        stand_in_panel = tp::install_panel_api_area(standin);
        port = standin.add_http_listener("panel", 0);
        ASSERT_GT(port, 0);
        tp::Account a;
        a.email = kEmail;
        a.password = kPassword;
        a.plan_id = 1;
        stand_in_panel->add_account(a);
        api::oss::set_global_api_config("http://127.0.0.1:" + std::to_string(port), "api/v1");
    }
    void TearDown() override {
        standin.stop();
        AccountTest::TearDown();
    }
    // Signs in through the client and stores the credentials, as the login command does.
    void login() {
        auto client = ca::create_api_client();
        ASSERT_EQ(client.index(), 0u);
        auto r = std::get<0>(client).login(kEmail, kPassword);
        ASSERT_TRUE(r.ok()) << r.error().display();
        ASSERT_TRUE(auth::credentials::CredentialManager::save({r->token, r->auth_data, 1}).ok());
        auth_data = r->auth_data;
    }

    tp::Standin standin;
    std::shared_ptr<tp::PanelApi> stand_in_panel;
    int port = -1;
    std::string auth_data;
};

TEST_F(V2boardPanelTest, SignedInAccountDataAndRevocation) {
    auto client = std::get<0>(ca::create_api_client());
    auto wrong = client.login(kEmail, "nope");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), 4004);

    login();
    auto login_req = stand_in_panel->requests("/passport/auth/login").back();
    EXPECT_EQ(login_req.header("Authorization"), "");

    auto user = ca::get_user_info();
    ASSERT_EQ(user.index(), 0u) << std::get<1>(user);
    EXPECT_EQ(std::get<0>(user).email, kEmail);
    EXPECT_TRUE(std::get<0>(user).plan_name.has_value());
    EXPECT_EQ(stand_in_panel->requests("/user/info").back().header("Authorization"), auth_data);

    auto notices = ca::get_notices();
    ASSERT_EQ(notices.index(), 0u);
    EXPECT_FALSE(std::get<0>(notices).empty());
    auto methods = ca::get_payment_methods();
    ASSERT_EQ(methods.index(), 0u);
    ASSERT_FALSE(std::get<0>(methods).empty());
    EXPECT_EQ(ca::get_traffic_log().index(), 0u);

    // A forged value is refused like a revoked one, without touching the stored login.
    auto forged = client.get_full_user(auth_data + "x");
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.error().code(), 4005);

    stand_in_panel->revoke(kEmail);
    ASSERT_EQ(ca::invalidate_cache("notices").index(), 0u);
    auto expired = ca::get_notices();
    ASSERT_EQ(expired.index(), 1u);
    EXPECT_EQ(Json::parse(std::get<1>(expired))["code"], "E4005");
    EXPECT_EQ(app.events_named("session_expired").size(), 1u);
    EXPECT_EQ(API_CACHE().size(), 0u);

    // Commands that read the status themselves report a refusal and end nothing.
    auto cancel = ca::cancel_order("none");
    ASSERT_EQ(cancel.index(), 1u);
    EXPECT_EQ(Json::parse(std::get<1>(cancel))["code"], "E3003");
    EXPECT_EQ(app.events_named("session_expired").size(), 1u);
}

// The panel lists only switched-on methods, ordered by its own "sort", and sends neither key:
// each listed method is enabled, "sort" stays unknown and the list keeps the panel's order.
TEST_F(V2boardPanelTest, PaymentMethodsAreTheListedOnesInThePanelsOrder) {
    stand_in_panel->set_payment_methods(Json::parse(R"([
        {"id":1,"name":"Alipay","payment":"AlipayF2F","enable":1,"sort":3},
        {"id":2,"name":"Card","payment":"EPay","enable":1,"sort":1,"handling_fee_percent":"2.50"},
        {"id":3,"name":"Off","payment":"EPay","enable":0,"sort":2},
        {"id":4,"name":"USDT","payment":"CoinPayments","enable":1,"sort":2}])"));
    login();
    auto methods = ca::get_payment_methods();
    ASSERT_EQ(methods.index(), 0u) << std::get<1>(methods);
    const auto& list = std::get<0>(methods);
    std::vector<std::int64_t> ids;
    for (const auto& m : list) {
        ids.push_back(m.id);
        EXPECT_TRUE(m.enable) << m.name;
        EXPECT_FALSE(m.sort.has_value()) << m.name;
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 4, 1}));
    EXPECT_EQ(list.front().handling_fee_percent, 2.5);
    // The cached copy reads back the same.
    auto again = ca::get_payment_methods();
    ASSERT_EQ(again.index(), 0u);
    EXPECT_EQ(std::get<0>(again), list);
}

TEST_F(V2boardPanelTest, InvitationsCouponsGiftCardsAndOrdersKeepState) {
    login();
    auto before = ca::get_invite_info();
    ASSERT_EQ(before.index(), 0u) << std::get<1>(before);
    const auto codes_before = std::get<0>(before).codes.size();
    ASSERT_EQ(ca::generate_invite_code().index(), 0u);
    auto after = ca::get_invite_info();  // the cached entry was dropped: fetched again
    ASSERT_EQ(after.index(), 0u);
    EXPECT_EQ(std::get<0>(after).codes.size(), codes_before + 1);

    auto coupon = std::get<0>(ca::check_coupon(1, "WELCOME10"));
    EXPECT_TRUE(coupon.valid);
    EXPECT_EQ(coupon.name, "Welcome 10%");
    auto bad_coupon = std::get<0>(ca::check_coupon(1, "NO-SUCH-CODE"));
    EXPECT_FALSE(bad_coupon.valid);
    ASSERT_TRUE(bad_coupon.error.has_value());
    EXPECT_FALSE(bad_coupon.error->empty());

    // An order through the client, paid through the checkout command (a link: no balance yet),
    // and one cancelled.
    auto client = std::get<0>(ca::create_api_client());
    auto trade = client.save_order(auth_data, 1, "month_price", std::nullopt);
    ASSERT_TRUE(trade.ok()) << trade.error().display();
    auto detail = client.get_order_detail(auth_data, *trade);
    ASSERT_TRUE(detail.ok()) << detail.error().display();
    EXPECT_EQ(detail->trade_no, *trade);
    const auto method = std::get<0>(ca::get_payment_methods()).at(0).id;
    auto pay = ca::checkout_order(*trade, static_cast<std::int32_t>(method));
    ASSERT_EQ(pay.index(), 0u) << std::get<1>(pay);
    EXPECT_TRUE(std::get<0>(pay).data.has_value());

    ASSERT_TRUE(stand_in_panel->mark_paid(*trade));
    auto second = client.save_order(auth_data, 1, "month_price", std::nullopt);
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_EQ(ca::cancel_order(*second).index(), 0u);
    auto orders = client.fetch_orders(auth_data);
    ASSERT_TRUE(orders.ok());
    std::optional<std::int64_t> second_status;
    for (const auto& o : *orders)
        if (o.trade_no == *second) second_status = o.status;
    EXPECT_EQ(second_status, 2);  // cancelled

    const auto balance_before = std::get<0>(ca::get_user_info()).balance.value_or(0);
    auto card = std::get<0>(ca::redeem_gift_card("GIFT-BALANCE"));
    EXPECT_TRUE(card.success) << card.error.value_or("");
    EXPECT_FALSE(API_CACHE().contains(CacheKey::user_info()));
    EXPECT_EQ(std::get<0>(ca::get_user_info()).balance.value_or(0), balance_before + 1000);
}

}  // namespace
