// The panel records: lenient field readers, the one generic record reader (by key, by
// position, duplicates, required fields) and the writers the front end and the cache rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "api/v2board/records.h"
#include "models/v2board/invite.h"
#include "models/v2board/lenient.h"
#include "models/v2board/notice.h"
#include "models/v2board/order.h"
#include "models/v2board/payment.h"
#include "models/v2board/plan.h"
#include "models/v2board/stat.h"
#include "models/v2board/user.h"

namespace {

namespace mv = corvessa::models::v2board;
namespace rec = corvessa::models::v2board::record;
using Json = nlohmann::json;
using mv::invite::InviteData;
using mv::invite::InviteStat;
using mv::notice::Notice;
using mv::order::OrderDetail;
using mv::payment::PaymentMethod;
using mv::plan::Plan;
using mv::stat::TrafficLog;
using mv::user::User;

// Parses into a value tree and throws on malformed text, so it suits valid JSON only; broken text
// goes through read_text instead. The tree sorts object keys, so the key order of written records
// cannot come from the input.
Json J(const char* text) {
    return Json::parse(text);
}

TEST(V2boardLenientReaders, IntegersFromNumbersAndDecimalTexts) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> opt;  // php_opt_i64; php_i64 is this or 0
    };
    // A number must be an integer token: 42.0 and 5e0 are refused although their values are whole.
    // A text may carry a sign but no spaces, fraction or bare "-". Both ends of the signed 64-bit
    // range are accepted, and one step beyond, 9223372036854775808, gives nothing instead of
    // wrapping or clamping.
    const Case cases[] = {
        {"42", 42},
        {"\"42\"", 42},
        {"\"+42\"", 42},
        {"\"-0\"", 0},
        {"\" 42\"", std::nullopt},
        {"\"4.2\"", std::nullopt},
        {"4.2", std::nullopt},
        {"42.0", std::nullopt},
        {"5e0", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"-\"", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"\"9223372036854775807\"", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        {"\"9223372036854775808\"", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The optional reader tells an unusable value from a real zero: "-0" gives 0, "" gives
        // nothing. The plain reader below folds both into 0.
        EXPECT_EQ(mv::php_opt_i64(J(c.json)), c.opt);
        EXPECT_EQ(mv::php_i64(J(c.json)), c.opt.value_or(0));
    }
}

TEST(V2boardLenientReaders, FloatsBooleansAndLists) {
    struct FloatCase {
        const char* json;
        std::optional<double> want;
    };
    // Digits on one side of the point are enough, so ".5" and "5." pass while "." fails, and an
    // exponent mark needs digits after it. A boolean is not taken as 0 or 1.
    for (const auto& c : std::initializer_list<FloatCase>{{"3", 3.0},
                                                          {"\"0.5\"", 0.5},
                                                          {"\"1e2\"", 100.0},
                                                          {"\".5\"", 0.5},
                                                          {"\"5.\"", 5.0},
                                                          {"\"\"", std::nullopt},
                                                          {"\"abc\"", std::nullopt},
                                                          {"\".\"", std::nullopt},
                                                          {"\"1e\"", std::nullopt},
                                                          {"false", std::nullopt},
                                                          {"-2.25", -2.25}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(mv::php_f64(J(c.json)), c.want);
    }
    // Infinity and NaN have no JSON number form and can arrive only as texts. They stand outside
    // the table because NaN never compares equal, not even to itself.
    auto inf = mv::php_f64(J("\"-Infinity\""));
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
    EXPECT_TRUE(std::isnan(*mv::php_f64(J("\"NaN\""))));

    struct BoolCase {
        const char* json;
        bool want;
    };
    // Texts are matched without regard to case but not trimmed, so "1 " is false, and so are "2"
    // and "on". Numbers follow another rule: a nonzero integer is true, -1 included, yet the float
    // 1.0 is false. Lists and objects are false even when they have content.
    for (const auto& c : std::initializer_list<BoolCase>{{"\"YES\"", true},
                                                         {"\"True\"", true},
                                                         {"\"1\"", true},
                                                         {"\"no\"", false},
                                                         {"\"2\"", false},
                                                         {"\"on\"", false},
                                                         {"\"1 \"", false},
                                                         {"0", false},
                                                         {"7", true},
                                                         {"-1", true},
                                                         {"1.0", false},
                                                         {"null", false},
                                                         {"true", true},
                                                         {"[1]", false},
                                                         {"{}", false}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(mv::php_bool(J(c.json)), c.want);
    }

    using Strings = std::vector<std::string>;
    // Elements that are not strings are skipped and not converted, so the 1 and the null vanish
    // and the order of the rest is kept.
    EXPECT_EQ(mv::php_opt_vec_string(J(R"(["a", 1, null, "b"])")), Strings({"a", "b"}));
    EXPECT_EQ(mv::php_opt_vec_string(J("[1, 2]")), Strings{});  // empty, not none
    // An empty list in the input means absent, while a list whose elements were all dropped, as
    // above, is present and empty.
    EXPECT_EQ(mv::php_opt_vec_string(J("[]")), std::nullopt);
    EXPECT_EQ(mv::php_opt_vec_string(J("\"a\"")), std::nullopt);

    using Ints = std::vector<std::int64_t>;
    // Each element follows the integer reader's rules: "2" is converted, while "x", 3.5 and null
    // are dropped without failing the list.
    EXPECT_EQ(mv::php_opt_vec_i64(J(R"([1, "2", "x", 3.5, null])")), Ints({1, 2}));
    EXPECT_EQ(mv::php_opt_vec_i64(J("[]")), std::nullopt);
    // A text with commas is not split into a list.
    EXPECT_EQ(mv::php_opt_vec_i64(J("\"1,2\"")), std::nullopt);
}

TEST(V2boardRecords, UserReadsLenientlyAndWritesAllFourteenKeys) {
    // The email alone is enough. Missing counters become 0, the uuid becomes empty, banned becomes
    // false and the optional fields stay absent. The writer still puts out every key, with null
    // for the absent ones.
    auto minimal = rec::read_value<User>(J(R"({"email":"a@b"})"));
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(
        rec::write_text(*minimal),
        R"({"email":"a@b","transfer_enable":0,"upload_traffic":0,"download_traffic":0,"expired_at":null,)"
        R"("plan_id":null,"balance":null,"commission_balance":null,"uuid":"","banned":false,)"
        R"("subscribe_token":null,"subscribe_url":null,"reset_day":null,"plan_name":null})");

    // "u" and "d" are accepted as other names of the two traffic fields and may be texts. They
    // exist for reading only: the writer uses the long names.
    auto short_keys = rec::read_value<User>(J(R"({"email":"a","u":5,"d":"7"})"));
    ASSERT_TRUE(short_keys.ok());
    EXPECT_EQ(short_keys->upload_traffic, 5);
    EXPECT_EQ(short_keys->download_traffic, 7);
    EXPECT_EQ(rec::write_text(*short_keys).find("\"u\""), std::string::npos);

    // Both names fill the same field, so giving both is a repeated field, reported under the long
    // name. Neither value is silently preferred.
    auto both = rec::read_value<User>(J(R"({"email":"a","u":5,"upload_traffic":6})"));
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().code(), 5001);
    EXPECT_EQ(both.error().text(), "duplicate field `upload_traffic`");

    auto no_email = rec::read_value<User>(J(R"({"uuid":"x"})"));
    ASSERT_FALSE(no_email.ok());
    EXPECT_EQ(no_email.error().text(), "missing field `email`");
}

TEST(V2boardRecords, ReadingFailuresNameTheProblem) {
    // Each helper returns a temporary result whose error text is read within the same expression.
    auto notice = [](const char* t) { return rec::read_value<Notice>(J(t)); };
    auto plan = [](const char* t) { return rec::read_value<Plan>(J(t)); };
    auto order = [](const char* t) { return rec::read_value<OrderDetail>(J(t)); };

    // The wording of these errors is part of the contract, because the client appends it to its
    // own parse prefix, as in "missing field `email`" after a failed user lookup.
    EXPECT_EQ(notice(R"({"id":1,"content":"c"})").error().text(), "missing field `title`");
    EXPECT_EQ(notice(R"("text")").error().text(), "invalid type: string \"text\", expected struct Notice");
    // A required string must not be null. An optional string such as the plan's content may be
    // missing, but a value of the wrong type still fails and is not dropped.
    EXPECT_EQ(plan(R"({"id":1,"name":null})").error().text(), "invalid type: null, expected a string");
    EXPECT_EQ(plan(R"({"id":1,"name":"P","content":5})").error().text(),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(plan(R"({"name":"P"})").error().text(), "missing field `id`");
    EXPECT_EQ(order(R"({"plan_id":1,"type":1,"trade_no":"t","total_amount":1})").error().text(),
              "missing field `period`");
    // Both "type" and "trade_no" are missing here, and only "type" is reported.
    EXPECT_EQ(order(R"({"plan_id":1,"period":"p","total_amount":1})").error().text(), "missing field `type`");
    EXPECT_EQ(order("null").error().text(), "invalid type: null, expected struct OrderDetail");
    // An error inside the nested plan fails the whole order. The text names the inner field
    // without a path, so it reads like an error of the order itself.
    EXPECT_EQ(order(R"({"plan_id":1,"type":1,"period":"p","trade_no":"t","total_amount":1,"plan":{"id":2}})")
                  .error()
                  .text(),
              "missing field `name`");
}

TEST(V2boardRecords, PositionalArraysAndInviteStat) {
    // A record may also come as an array, read in field order. The missing tail takes the
    // defaults, so [3, 1] becomes 3, 1, 0, 0, 0.
    auto stat = rec::read_value<InviteStat>(J("[3, 1]"));
    ASSERT_TRUE(stat.ok());
    EXPECT_EQ(*stat, (InviteStat{3, 1, 0, 0, 0}));
    // Six elements for five fields is an error; the surplus one is not ignored.
    EXPECT_FALSE(rec::read_value<InviteStat>(J("[1,2,3,4,5,6]")).ok());
    auto rate = rec::read_value<InviteStat>(J(R"({"commission_rate":"10"})"));
    ASSERT_TRUE(rate.ok());
    EXPECT_EQ(*rate, (InviteStat{0, 0, 0, 10, 0}));
    EXPECT_EQ(
        rec::write_text(*rate),
        R"({"registered_users":0,"valid_commission":0,"pending_commission":0,"commission_rate":10,"available_commission":0})");

    // Three elements suffice because id, title and content come first and the remaining fields
    // have defaults.
    auto positional = rec::read_value<Notice>(J(R"([7, "t", "c"])"));
    ASSERT_TRUE(positional.ok());
    EXPECT_EQ(positional->id, 7);
    // Here the content, a required field, falls beyond the end. The error counts the elements
    // found (2) against all 8 fields of the record, not just the required ones.
    auto short_array = rec::read_value<Notice>(J(R"([7, "t"])"));
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error().text(), "invalid length 2, expected struct Notice with 8 elements");
}

TEST(V2boardRecords, WritersNormaliseWhatTheyRead) {
    // "log_at" is another name for record_at, and the numeric texts become numbers. The written
    // form uses record_at, so a record read back from the cache no longer depends on the input's
    // spelling.
    auto log = rec::read_value<TrafficLog>(J(R"({"log_at":1700000000,"u":"5","rate":"1.5"})"));
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(rec::write_text(*log),
              R"({"id":null,"user_id":0,"u":5,"d":0,"node_id":null,"rate":1.5,"server_rate":null,)"
              R"("record_at":1700000000,"created_at":0,"updated_at":0})");
    // Two names of one field in the same object collide as a repeated field, as with the user's
    // traffic fields.
    EXPECT_FALSE(rec::read_value<TrafficLog>(J(R"({"log_at":1,"record_at":2})")).ok());

    TrafficLog inf;
    // JSON has no form for infinity, so the writer puts null. Printing it as a number would make
    // the text unreadable as JSON.
    inf.rate = std::numeric_limits<double>::infinity();
    EXPECT_NE(rec::write_text(inf).find("\"rate\":null"), std::string::npos);

    // Here id, fee and enable are all texts, and the written record holds a real integer, float
    // and boolean.
    auto pm = rec::read_value<PaymentMethod>(
        J(R"({"id":"3","name":"Alipay","payment":"AlipayF2F","handling_fee_percent":"2.5","enable":"1"})"));
    ASSERT_TRUE(pm.ok());
    EXPECT_EQ(rec::write_text(*pm),
              R"({"id":3,"name":"Alipay","payment":"AlipayF2F","icon":null,"handling_fee_percent":2.5,)"
              R"("handling_fee_fixed":null,"sort":null,"enable":true})");

    // The real panel's form: only switched-on methods, with neither "enable" nor "sort".
    struct MethodCase {
        const char* json;
        bool enable;
        std::optional<std::int64_t> sort;
    };
    // A missing "enable" means true, but a present one goes through the boolean reader, where null
    // is false. Missing and null are therefore not the same for this field, while for "sort" both
    // mean unknown.
    for (
        const auto& c : std::initializer_list<MethodCase>{
            {R"({"id":1,"name":"A","payment":"EPay","icon":null,"handling_fee_fixed":null,"handling_fee_percent":"1.50"})",
             true, std::nullopt},
            {R"({"id":1,"name":"A","payment":"EPay","enable":0,"sort":"4"})", false, 4},
            {R"({"id":1,"name":"A","payment":"EPay","enable":false})", false, std::nullopt},
            {R"({"id":1,"name":"A","payment":"EPay","enable":null})", false, std::nullopt},
            {R"({"id":1,"name":"A","payment":"EPay","enable":1,"sort":null})", true, std::nullopt}}) {
        SCOPED_TRACE(c.json);
        auto m = rec::read_value<PaymentMethod>(J(c.json));
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m->enable, c.enable);
        EXPECT_EQ(m->sort, c.sort);
        // What the cache holds reads back the same.
        auto again = rec::read_text<PaymentMethod>(rec::write_text(*m));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *m);
    }

    // The plan's id must be present but may be null, which reads as 0; leaving it out is an error.
    // "Yes" counts as true and the price text becomes a number. The unknown key is accepted while
    // reading and is not written back.
    auto plan = rec::read_value<Plan>(
        J(R"({"id":null,"name":"P","show":"Yes","month_price":"1000","extra":{"x":[1]}})"));
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->id, 0);
    EXPECT_TRUE(plan->show);
    EXPECT_EQ(plan->month_price, 1000);
    const std::string text = rec::write_text(*plan);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // The writer puts out all 22 keys of a plan even though only a few were given. A newly written
    // field changes this count.
    EXPECT_EQ(Json::parse(text).size(), 22u);
}

TEST(V2boardRecords, CachedTextRoundTripsAndRefusesRepeatedKnownKeys) {
    OrderDetail o;
    o.plan_id = 3;
    o.type = 1;
    o.period = "month_price";
    o.trade_no = "T&1 2";
    o.total_amount = 1000;
    // The list holds elements because an empty one would not survive the round trip, as shown
    // further down.
    o.surplus_order_ids = std::vector<std::int64_t>{4, 5};
    o.plan = Plan{};
    o.plan->id = 3;
    // The quote, the line break and the non-ASCII letter below must come back unchanged through
    // the escaping of the writer and the reader.
    o.plan->name = "Pro \"x\"\n";
    o.plan->content = "<p>é</p>";
    const std::vector<OrderDetail> list{o, o};
    auto back = rec::read_text<std::vector<OrderDetail>>(rec::write_text(list));
    ASSERT_TRUE(back.ok()) << back.error().text();
    // Compares whole records, the nested plan included, so a field that is written but not read
    // back shows up here.
    EXPECT_EQ(*back, list);

    OrderDetail empty_ids = o;
    empty_ids.surplus_order_ids = std::vector<std::int64_t>{};
    auto round = rec::read_text<OrderDetail>(rec::write_text(empty_ids));
    ASSERT_TRUE(round.ok());
    EXPECT_EQ(round->surplus_order_ids, std::nullopt);  // an empty list reads back as absent

    // In text a repeated known key fails, a repeated unknown key does not; a value tree keeps
    // the last of repeated keys.
    auto dup = rec::read_text<Notice>(R"({"id":1,"title":"a","title":"b","content":"c"})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().text(), "duplicate field `title`");
    EXPECT_TRUE(rec::read_text<Notice>(R"({"id":1,"title":"a","x":1,"x":2,"content":"c"})").ok());
    // Parsing into the tree has already dropped the first title, so the record reader sees just
    // one and has nothing to refuse. Only read_text can detect the repetition.
    auto tree = rec::read_value<Notice>(J(R"({"id":1,"title":"a","title":"b","content":"c"})"));
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(tree->title, "b");

    // Truncated text comes back as an error and not as an exception, and its text tells the
    // position of the break.
    auto bad = rec::read_text<Notice>("{\"id\":1,");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().text().find("line 1"), std::string::npos);
}

TEST(V2boardRecords, OneBadElementFailsTheWholeList) {
    // Only the third plan is incomplete, but the two valid ones are not returned either: a caller
    // gets the full list or an error.
    auto plans =
        rec::read_value<std::vector<Plan>>(J(R"([{"id":1,"name":"a"},{"id":2,"name":"b"},{"id":3}])"));
    ASSERT_FALSE(plans.ok());
    EXPECT_EQ(plans.error().text(), "missing field `name`");
    // The keyed and the positional form can be mixed: the outer object is read by key, its "stat"
    // by position. The fifth element is the available commission.
    auto invite =
        rec::read_value<InviteData>(J(R"({"codes":[{"user_id":1,"code":"c"}],"stat":[1,2,3,4,5]})"));
    ASSERT_TRUE(invite.ok());
    EXPECT_EQ(invite->stat.available_commission, 5);
}

TEST(V2boardUserLookup, SubscriptionAndUserInfoMerge) {
    namespace v2 = corvessa::api::v2board;
    // The values differ between the two sources so that each check shows where a field came from.
    // Three limits compete: 100 of the subscription, 10 of its plan and 1 of the user info.
    auto sub = v2::subscription_info_from(J(
        R"({"email":"a","u":5,"d":7,"transfer_enable":100,"expired_at":null,"plan":{"id":1,"name":"P","transfer_enable":10}})"));
    auto info = rec::read_value<v2::UserInfo>(
        J(R"({"email":"b","transfer_enable":1,"plan_id":3,"balance":50,"banned":1,"uuid":"x"})"));
    ASSERT_TRUE(info.ok());
    // Email, limit and traffic come from the subscription side; balance, uuid and banned from the
    // info side. plan_id is the info's 3 and not the nested plan's 1, although plan_name is taken
    // from that plan.
    User u = v2::merge_user(sub, *info);
    EXPECT_EQ(u.email, "a");
    EXPECT_EQ(u.transfer_enable, 100);
    EXPECT_EQ(u.upload_traffic, 5);
    EXPECT_EQ(u.download_traffic, 7);
    EXPECT_EQ(u.expired_at, std::nullopt);
    EXPECT_EQ(u.plan_id, 3);
    EXPECT_EQ(u.balance, 50);
    EXPECT_EQ(u.commission_balance, std::nullopt);
    EXPECT_EQ(u.uuid, "x");
    EXPECT_TRUE(u.banned);
    EXPECT_EQ(u.plan_name, "P");

    // The subscription side never fails: odd values fall back field by field.
    auto odd = v2::subscription_info_from(J(
        R"({"transfer_enable":1.5,"u":"5","d":null,"expired_at":1.5,"plan":{"id":1,"name":"P","transfer_enable":1,"device_limit":3000000000}})"));
    // The fallback is stricter than the lenient readers: the text "5" for "u" becomes 0 and not 5.
    EXPECT_EQ(odd.transfer_enable, 0);
    EXPECT_EQ(odd.u, 0);
    EXPECT_EQ(odd.d, 0);
    EXPECT_EQ(odd.expired_at, std::nullopt);
    // The plan is kept or dropped as a whole. Its device_limit of 3000000000 exceeds the signed
    // 32-bit maximum of 2147483647, and that one field costs the entire plan.
    EXPECT_EQ(odd.plan, std::nullopt);
    // Data that is not an object at all gives a record of defaults, so callers need no error path
    // for this side.
    auto text_data = v2::subscription_info_from(J("\"x\""));
    EXPECT_EQ(text_data.email, "");

    // The info side is strict.
    for (const char* bad : {R"({"email":"b","transfer_enable":1,"banned":"1"})", R"({"transfer_enable":1})",
                            R"({"email":"b","transfer_enable":"1"})",
                            R"({"email":"b","transfer_enable":1,"u":1,"upload_traffic":2})"}) {
        SCOPED_TRACE(bad);
        // The rows fail for different reasons: a text for banned, a missing email, a text for the
        // limit, and two names for the upload field.
        EXPECT_FALSE(rec::read_value<v2::UserInfo>(J(bad)).ok());
    }
    // banned accepts the integers 0 and 1, as here and in the merge above, although the text "1"
    // is refused.
    auto zero = rec::read_value<v2::UserInfo>(J(R"({"email":"b","transfer_enable":1,"banned":0})"));
    ASSERT_TRUE(zero.ok());
    EXPECT_FALSE(zero->banned);
}

}  // namespace
