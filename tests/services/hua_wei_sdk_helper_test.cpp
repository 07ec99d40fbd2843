// HMS sign-in and purchases against the simulated device, driven the way the
// scripts drive them: the behaviour attached by name, its callback fields
// set from Lua, the screens' results coming back as texts through the
// engine's message to the object. Then the purchase paths' log lines, the
// conversions, and results that come after the object is gone.
#include "services/accounts/hua_wei_sdk_helper.h"

#include "accounts_fixture.h"
#include "engine/game_object.h"
#include "platform/platform_bindings.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "script/engine_bindings.h"
#include "script/run_report.h"
#include "services/services_bindings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using engine::LogLevel;
using nlohmann::json;

// Tests HuaWeiSDKHelper from Lua on the simulated device. Begin starts the device with a profile,
// fills the registry and makes an environment whose callbacks append to the globals logins, pays,
// queries and orders. A test then calls a method on `h`, lets time go by with Pass, and reads the
// globals and the log. Screen results travel as JSON texts sent to the game object by its name,
// while product and order lists reach their callbacks as tables. Calling Begin again replaces the
// environment, so the globals start empty for each case.
class HuaWeiSDKHelperTest : public support::AccountsDevice {
protected:
    // The device (profile) and a script environment with the helper attached
    // to "HuaWeiSDKHelper" as `h`, whose callbacks record into globals.
    void Begin(const std::string& profile = "{}") {
        StartAccounts(profile);
        script::RegisterEngineBindings(registry_);
        script::RegisterPlatformBindings(registry_);
        script::RegisterServicesBindings(registry_);
        script::LuaEnvOptions options;
        options.registry = &registry_;
        env_ = std::make_unique<script::LuaEnv>(options);
        // The object's name matters: the screens' answers are sent to an object called
        // "HuaWeiSDKHelper", so another name would leave logins and pays empty. Each entry of
        // orders keeps the data list and the signature list of one call together.
        env_->DoString(R"(
            go = CS.engine.GameObject("HuaWeiSDKHelper")
            h = go:AddComponent("HuaWeiSDKHelper")
            logins, pays, queries, orders = {}, {}, {}, {}
            h.onLoginMessage = function(t) logins[#logins + 1] = t end
            h.onPayMessage = function(t) pays[#pays + 1] = t end
            h.onqueryProduct = function(p) queries[#queries + 1] = p end
            h.onsupplementOrder = function(d, s) orders[#orders + 1] = {d, s} end
        )");
    }
    // Fits logins and pays, whose entries are strings; queries and orders hold tables and are read
    // with Lua snippets instead.
    std::vector<std::string> Texts(const char* global) {
        return env_->Eval<std::vector<std::string>>(std::string("return ") + global);
    }
    // Lines of the log from this Part's own members, in order.
    std::vector<std::string> PurchaseLines() {
        // The fixed texts are compared whole. The line with a return code ends in a changing
        // number, so it is recognised by its beginning, two spaces included.
        static const std::vector<std::string> known = {
            "can success buy",    "IS FALSE",     "Not Logged in", "The current region does not support HUAWEI IAP",
            "xiaohao success!!!", "this is false"};
        std::vector<std::string> out;
        for (const auto& e : log().entries())
            for (const auto& k : known)
                if (e.text == k || e.text.rfind("returnCode  ", 0) == 0) {
                    out.push_back(e.text);
                    // Needed for more than speed: the test for "returnCode  " does not depend on
                    // `k`, so without the break such a line would be added once for every known
                    // text.
                    break;
                }
        return out;
    }
    // Declared before env_, so it is destroyed after it: the environment was given a pointer to
    // this registry.
    script::Registry registry_;
    std::unique_ptr<script::LuaEnv> env_;
};

// A piece of JSON that the caller wraps in braces. Each of the three credentials has a text of its
// own, so a leak into the log can be traced to the one concerned.
constexpr const char* kAccount =
    R"("account": {"open_id": "oid-7", "id_token": "hw-ID-SECRET", "access_token": "hw-AT-SECRET",
                   "authorization_code": "hw-CODE-SECRET"})";

TEST_F(HuaWeiSDKHelperTest, SignInScreensAnswerThroughLoginMessageOnTheGameThread) {
    struct Case {
        const char* call;
        const char* screen;
        std::vector<std::string> has, hasNot;
    };
    // Login brings the two tokens and no code, LoginWithCode the code and no tokens. A cancelled
    // screen has a status code in their place.
    for (const Case& c : {Case{"Login", "success", {"idToken", "accessToken"}, {"authorizationCode"}},
                          Case{"LoginWithCode", "success", {"authorizationCode"}, {"idToken", "accessToken"}},
                          Case{"Login", "cancelled", {"statusCode"}, {"openId", "idToken"}}}) {
        SCOPED_TRACE(std::string(c.call) + " " + c.screen);
        Begin(std::string("{\"huawei_account\": {\"screen\": \"") + c.screen + "\", " + kAccount + "}}");
        env_->DoString(std::string("h:") + c.call + "()");
        // Checked before any time passes, so the activity is started within the script's call.
        EXPECT_TRUE(Logged("device: activity started for a result: request code 1002"));
        Pass(0.1);
        auto got = Texts("logins");
        ASSERT_EQ(got.size(), 1u);
        auto result = json::parse(got[0]);
        EXPECT_EQ(result["requestCode"], 1002);
        // On Android -1 is RESULT_OK and 0 is RESULT_CANCELED.
        EXPECT_EQ(result["resultCode"], std::string(c.screen) == "success" ? -1 : 0);
        for (const auto& k : c.has) EXPECT_TRUE(result.contains(k)) << k;
        for (const auto& k : c.hasNot) EXPECT_FALSE(result.contains(k)) << k;
        if (std::string(c.screen) == "cancelled") {
            EXPECT_EQ(result["statusCode"], 2012);
        }
        EXPECT_TRUE(Logged("device: Huawei ID sign-in screen opened"));
        // The credentials may reach the script in the result text but must not appear in any log
        // line.
        for (const char* secret : {"hw-ID-SECRET", "hw-AT-SECRET", "hw-CODE-SECRET"}) EXPECT_TRUE(NeverLogged(secret));
    }
}

TEST_F(HuaWeiSDKHelperTest, MessagesWithTheFieldUnsetOrAnEmptyText) {
    Begin();
    // An empty text is passed on like any other, so each list gets one empty entry instead of
    // none.
    env_->DoString(R"(h:LoginMessage(""); h:PayMessage(""))");
    EXPECT_EQ(Texts("logins"), std::vector<std::string>{""});
    EXPECT_EQ(Texts("pays"), std::vector<std::string>{""});
    env_->DoString(R"(h.onLoginMessage = nil; h.onPayMessage = nil; h:LoginMessage("x"); h:PayMessage("y"))");
    // The same message by the route the screens use. The field is nil by now, so it has to be
    // dropped as quietly as the direct call.
    engine_->engine().SendMessage("HuaWeiSDKHelper", "LoginMessage", "z");
    Pass(0.05);
    EXPECT_EQ(Texts("logins"), std::vector<std::string>{""});
    EXPECT_TRUE(log().texts(LogLevel::Error).empty());
    // Warnings count too: a message for which no object is found logs one, so this also shows that
    // "z" reached the helper.
    EXPECT_TRUE(log().texts(LogLevel::Warning).empty());
}

TEST_F(HuaWeiSDKHelperTest, SilentLoginAndSignOutReportNothingEitherWay) {
    for (const char* silent : {"success", "failed"}) {
        SCOPED_TRACE(silent);
        Begin(std::string("{\"huawei_account\": {\"silent\": \"") + silent + "\"}}");
        // The second silent login runs with the callback unset, so both states of the field are
        // covered for either answer.
        env_->DoString("h:SilentLogin(); CS.HuaWeiSDKHelper.SignOut(); h.onLoginMessage = nil; h:SilentLogin()");
        Pass(0.1);
        // The line ends differently for the two answers, so its beginning is matched. It proves
        // the sign-in ran, and the empty logins below are not due to idleness.
        EXPECT_TRUE(LoggedPart("device: Huawei ID silent sign-in: "));
        EXPECT_TRUE(Logged("device: Huawei ID signed out"));
        EXPECT_TRUE(Texts("logins").empty());
        EXPECT_FALSE(LoggedPart("uncaught exception"));
    }
}

TEST_F(HuaWeiSDKHelperTest, PayOpensThePurchaseScreenOnlyWhenPurchasesCanBeUsed) {
    struct Case {
        // Put into the profile as raw JSON: words carry their own quotes, while 60005 stays a
        // number.
        const char* env;
        std::vector<std::string> lines;
        bool signInScreen, purchaseScreen;
    };
    // "ready" leads to the purchase screen and "not_logged_in" to the sign-in screen. The other
    // three open neither, and of those only the unsupported region adds a reason after "IS FALSE".
    const std::vector<Case> cases = {
        {R"("ready")", {"can success buy"}, false, true},
        {R"("not_logged_in")", {"IS FALSE", "Not Logged in"}, true, false},
        {R"("area_not_supported")", {"IS FALSE", "The current region does not support HUAWEI IAP"}, false, false},
        {"60005", {"IS FALSE"}, false, false},
        {R"("error")", {"IS FALSE"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        Begin(std::string(
                  R"({"huawei_iap": {"products": [{"id": "gem1", "price": "0.99", "currency": "EUR"}], "env": )") +
              c.env + "}}");
        env_->DoString(R"(h:Pay("gem1", 0, "order-77"))");
        Pass(0.2);
        EXPECT_EQ(PurchaseLines(), c.lines);
        EXPECT_EQ(Logged("device: Huawei ID sign-in screen opened"), c.signInScreen);
        EXPECT_EQ(Logged("device: HMS purchase screen opened: product \"gem1\""), c.purchaseScreen);
        // The sign-in screen that Pay opens answers like one from Login, so it leaves one entry in
        // logins.
        EXPECT_EQ(Texts("logins").size(), c.signInScreen ? 1u : 0u);
        auto pays = Texts("pays");
        ASSERT_EQ(pays.size(), c.purchaseScreen ? 1u : 0u);
        if (c.purchaseScreen) {
            auto r = json::parse(pays[0]);
            EXPECT_EQ(r["requestCode"], 4002);
            EXPECT_EQ(r["returnCode"], 0);
            // The purchase data is JSON kept as a string inside the JSON result, so it has to be
            // parsed a second time.
            auto data = json::parse(r["inAppPurchaseData"].get<std::string>());
            EXPECT_EQ(data["productId"], "gem1");
            // The third argument of Pay comes back here, which lets a script match the purchase to
            // its order.
            EXPECT_EQ(data["developerPayload"], "order-77");
            EXPECT_TRUE(NeverLogged(r["inAppPurchaseData"].get<std::string>()));
            EXPECT_TRUE(NeverLogged(r["inAppDataSignature"].get<std::string>()));
        }
    }
}

TEST_F(HuaWeiSDKHelperTest, SpeedItemLogsTheOutcomeAndTheIapCode) {
    struct Case {
        const char* consume;
        std::vector<std::string> lines;
    };
    // A failure with an IAP code logs two lines, as 60053 does; the plain "error" has no code to
    // show and logs one.
    const std::vector<Case> cases = {
        {R"("success")", {"xiaohao success!!!"}},
        {"60053", {"this is false", "returnCode  60053"}},
        {R"("error")", {"this is false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consume);
        // The profile owns one purchase with the token "t1", so the call has something to consume
        // and the "consume" setting decides the outcome.
        Begin(
            std::string(R"({"huawei_iap": {"owned": [{"data": "{}", "signature": "s", "token": "t1"}], "consume": )") +
            c.consume + "}}");
        env_->DoString(R"(h:SpeedItem("t1"))");
        Pass(0.1);
        EXPECT_EQ(PurchaseLines(), c.lines);
    }
    // A token nobody owns cannot be consumed.
    Begin();
    // The default profile owns nothing, so the device itself answers with 60052.
    env_->DoString(R"(h:SpeedItem("nobody"))");
    Pass(0.1);
    EXPECT_EQ(PurchaseLines(), (std::vector<std::string>{"this is false", "returnCode  60052"}));
}

TEST_F(HuaWeiSDKHelperTest, ProductQueriesAnswerInCatalogueOrder) {
    Begin(R"({"huawei_iap": {"products": [
        {"id": "a", "price": "1.00", "currency": "USD"}, {"id": "b", "price": "2.00", "currency": "USD"},
        {"id": "sub", "price": "5.00", "currency": "USD", "price_type": 2}]}})");
    // One at a time: two queries' answers come on two HMS threads, in either order.
    env_->DoString(R"(h:HuaweiQueryProduct(0, {"b", "a", "sub", "none"}))");
    // Lets the first answer arrive before the second query starts, so the expected text has a
    // fixed order.
    Pass(0.1);
    // Asking for no ids is still answered, with an empty list, which is the "[]" at the end of the
    // expected text.
    env_->DoString(R"(h:HuaweiQueryProduct(0, {}))");
    Pass(0.1);
    // Turns each answer into one bracketed text. Asked for b, a, sub and none, the first gives a
    // before b as in the catalogue; "none" does not exist, and "sub" has price type 2 while the
    // query is for type 0.
    EXPECT_EQ(env_->Eval<std::string>(R"(
        local out = {}
        for _, list in ipairs(queries) do
            local names = {}
            for _, p in ipairs(list) do names[#names + 1] = p.productId .. "=" .. p.price .. " " .. p.Currency end
            out[#out + 1] = "[" .. table.concat(names, ",") .. "]"
        end
        return table.concat(out, " "))"),
              "[a=1.00 USD,b=2.00 USD] []");
}

// Results started in one frame reach the scripts in the order they were
// started, run after run, though each comes on an HMS thread of its own.
TEST_F(HuaWeiSDKHelperTest, ResultsStartedInOneFrameArriveInTheOrderStarted) {
    // A long answer first: its listener has more to read before it hands
    // the list to the game thread than the short ones after it.
    json products = json::array();
    // Collects the ids as the inside of a Lua table: "p0", "p1" and so on, with a comma before
    // each one but the first.
    std::string all;
    for (int i = 0; i < 60; ++i) {
        products.push_back({{"id", "p" + std::to_string(i)}, {"price", "1"}, {"currency", "USD"}});
        all += (i ? ", \"p" : "\"p") + std::to_string(i) + "\"";
    }
    // Repeated because a wrong order could come out right by chance in a single run.
    for (int run = 0; run < 5; ++run) {
        Begin(json{{"huawei_iap", {{"products", products}}}}.dump());
        // Four queries in one go, for 60 ids, none, one and none. The list lengths alone identify
        // the answers, so "60 0 1 0" means that the short ones did not overtake the long one.
        env_->DoString("for _, ids in ipairs({{" + all + R"(}, {}, {"p1"}, {}}) do h:HuaweiQueryProduct(0, ids) end)");
        Pass(0.1);
        EXPECT_EQ(env_->Eval<std::string>(R"(
            local out = {}
            for _, list in ipairs(queries) do out[#out + 1] = #list end
            return table.concat(out, " "))"),
                  "60 0 1 0")
            << "run " << run;
    }
}

TEST_F(HuaWeiSDKHelperTest, AnEmptyCatalogueAndAFailedQuery) {
    // Here the query itself fails with a code. The script is not called at all, and the log gets
    // "this is false" without the code line that SpeedItem writes.
    Begin(R"({"huawei_iap": {"query": 60005}})");
    env_->DoString(R"(h:HuaweiQueryProduct(0, {"a"}))");
    Pass(0.1);
    EXPECT_EQ(PurchaseLines(), std::vector<std::string>{"this is false"});
    EXPECT_EQ(env_->Eval<int>("return #queries"), 0);
    Begin();
    env_->DoString(R"(h:HuaweiQueryProduct(0, {"a"}))");
    Pass(0.1);
    // Gives the length of the list if there was exactly one answer and -1 otherwise, so 0 means
    // one call with an empty list and cannot be mistaken for no call.
    EXPECT_EQ(env_->Eval<int>("return #queries == 1 and #queries[1] or -1"), 0);
}

TEST_F(HuaWeiSDKHelperTest, GetProductPriceTakesTheFirstMatchOrNil) {
    Begin();
    // The Java list is built by hand, so the conversions are tested without a query and with a
    // repeated id.
    auto list = interop::JavaObject::New("java.util.ArrayList");
    for (auto [id, price] : {std::pair{"a", "1"}, {"dup", "2"}, {"dup", "3"}})
        list.Call<bool>("add",
                        {interop::JavaObject::New("com.huawei.hms.iap.entity.ProductInfo",
                                                  {std::string(id), std::string(price), std::string("EUR"), 0})});
    // Finds the component that Begin's script attached, to call the C++ methods directly.
    auto* h = engine::GameObject::Find("HuaWeiSDKHelper")->GetComponent<HuaWeiSDKHelper>().get();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetProductPrice(list, "dup"), "2");
    // Ids are compared with regard to letter case, and an unknown one gives no value instead of an
    // empty price.
    EXPECT_EQ(h->GetProductPrice(list, "DUP"), std::nullopt);
    // Duplicates are kept and so is the order: index 2 is the second "dup", with price 3, although
    // GetProductPrice stops at the first.
    EXPECT_EQ(h->GetProductlist(list).size(), 3u);
    EXPECT_EQ(h->GetProductlist(list)[2].at("price"), "3");
    EXPECT_TRUE(h->GetProductlist(interop::JavaObject::New("java.util.ArrayList")).empty());
}

TEST_F(HuaWeiSDKHelperTest, SupplementOrderGivesDataAndSignaturesInOrder) {
    Begin();
    env_->DoString("h:SupplementOrder()");
    Pass(0.1);
    // With nothing owned the callback still runs once, with two empty lists, so a script can tell
    // that the check is over.
    EXPECT_EQ(env_->Eval<std::string>("local o = orders[1] return #orders .. ' ' .. #o[1] .. ' ' .. #o[2]"), "1 0 0");

    Begin(
        R"({"huawei_iap": {"owned": [{"data": "d1", "signature": "SIG-ONE"}, {"data": "d2", "signature": "SIG-TWO"}]}})");
    env_->DoString("h:SupplementOrder()");
    Pass(0.1);
    // The two lists belong together by position: "d1" goes with SIG-ONE and "d2" with SIG-TWO.
    EXPECT_EQ(
        env_->Eval<std::string>("local o = orders[1] return table.concat(o[1], ',') .. ' ' .. table.concat(o[2], ',')"),
        "d1,d2 SIG-ONE,SIG-TWO");
    EXPECT_TRUE(NeverLogged("SIG-ONE"));
}

// A synchronous Java failure reaches the calling script; results for an
// object destroyed meanwhile, or after the scripts are gone, do nothing.
TEST_F(HuaWeiSDKHelperTest, AScriptFunctionRaisingAfterTheUiThreadIsDroppedUnlogged) {
    Begin();
    // The count is static and may hold errors from earlier tests, so it is compared with its value
    // from before.
    const auto errorsBefore = script::RunReport::scriptErrors();
    // The second function shows that an error in the first does not stop the functions queued
    // behind it.
    env_->DoString(R"(
        after = false
        CS.HuaWeiSDKHelper.RunOnUiThread(function() error("raised on purpose") end)
        CS.HuaWeiSDKHelper.RunOnUiThread(function() after = true end)
    )");
    // First the device's threads come to rest, then one frame lets the game thread run what was
    // handed to it. Checking `after` earlier could still find false.
    platform::android::SimulatedDevice::Settle();
    engine_->StepFrames(1);
    EXPECT_TRUE(env_->Eval<bool>("return after"));
    for (const auto& line : log().entries()) EXPECT_EQ(line.text.find("raised on purpose"), std::string::npos);
    EXPECT_EQ(script::RunReport::scriptErrors(), errorsBefore);
}

TEST_F(HuaWeiSDKHelperTest, SynchronousFailuresReachTheScriptLateResultsDoNoHarm) {
    Begin(R"({"throws": {"com.huawei.hms.iap.IapClient.obtainOwnedPurchases": "java.lang.SecurityException"}})");
    // The method is passed to pcall with the object as its first argument, so the Java exception
    // becomes a Lua error text that can be compared.
    EXPECT_EQ(env_->Eval<std::string>("local ok, err = pcall(h.SupplementOrder, h) return tostring(ok) .. ' ' .. err"),
              "false java.lang.SecurityException: simulated by the device profile "
              "(com.huawei.hms.iap.IapClient.obtainOwnedPurchases)");

    Begin(R"({"huawei_iap": {"products": [{"id": "a", "price": "1", "currency": "EUR"}]}})");
    // All three happen in one script run, so the object is destroyed before either answer can be
    // delivered.
    env_->DoString(R"(h:HuaweiQueryProduct(0, {"a"}); h:Login(); CS.engine.GameObject.Destroy(go))");
    Pass(0.2);
    // The login text looks for its object by name and finds none, which logs this warning. The
    // product answer has to be dropped too, as the sum below shows.
    EXPECT_TRUE(log().Contains(LogLevel::Warning, "SendMessage LoginMessage: no active object"));
    EXPECT_EQ(env_->Eval<int>("return #queries + #logins"), 0);

    Begin();
    env_->DoString(R"(h:SupplementOrder(); h:Login())");
    // Now the object stays and the environment goes, taking the Lua functions with it, while both
    // results are still on their way.
    env_.reset();
    Pass(0.2);
    EXPECT_TRUE(log().texts(LogLevel::Error).empty());
    // Late results are handled outside the test's own calls, so a failure in them would show as a
    // log line and not as an exception here.
    EXPECT_FALSE(LoggedPart("uncaught exception"));
}

}  // namespace
