// Google sign-in against the simulated device: the interactive and silent
// paths with their answers from the profile, the request code filter, unset
// callbacks, Disconnect before Init and results that come after the instance
// is gone (they still arrive). Every result must arrive on the game thread.
#include "services/accounts/google_api_client.h"

#include "accounts_fixture.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "services/services_bindings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs GoogleApiClient on the simulated device, where the profile's JSON decides how the sign-in
// screen and the silent sign-in answer. A call such as SignIn only starts the work; Pass gives the
// device time to go on, and the client's callbacks then store an Outcome in `auth` or `silent`.
// The tests compare those lists and the device's log lines. Tests that loop start a new device for
// each case and clear the list they count, since the lists belong to the fixture and would keep
// the last case's result.
struct Outcome {
    bool success;
    std::optional<std::string> id, token;
    bool onGameThread;
};

class GoogleApiClientTest : public support::AccountsDevice {
protected:
    // A client whose two callbacks record into `auth` and `silent`.
    std::unique_ptr<GoogleApiClient> Client() {
        auto c = std::make_unique<GoogleApiClient>();
        c->AuthResultAct = Recorder(auth);
        c->SilentAuthResultAct = Recorder(silent);
        return c;
    }
    // The lambda holds the fixture and the list by reference but nothing of the client, so a
    // result that comes after the client is gone can still be recorded. The thread is compared
    // inside the callback, the one place where it can be known.
    GoogleApiClient::ResultAct Recorder(std::vector<Outcome>& into) {
        return [this, &into](bool ok, std::optional<std::string> id, std::optional<std::string> token) {
            into.push_back({ok, id, token, std::this_thread::get_id() == game_});
        };
    }
    // Two lists, so that a result reported through the wrong callback is noticed.
    std::vector<Outcome> auth, silent;
};

// A piece of a JSON object, not a whole one: each user puts the braces around it. The token is a
// text found nowhere else, so the log can be searched for it.
constexpr const char* kAccount = R"("account": {"id": "g-42", "email": "p@example.com", "id_token": "tok-SECRET-1"})";

TEST_F(GoogleApiClientTest, TheTokenIsAskedForOnlyWithAServerClientIdTheEmptyOneToo) {
    struct Case {
        std::optional<std::string> serverId;
        std::optional<std::string> token;
    };
    // No id at all and an empty id are different cases: nullopt signs in with the id "g-42" and no
    // token, while "" brings the token just as "srv" does.
    for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"", "tok-SECRET-1"}, Case{"srv", "tok-SECRET-1"}}) {
        SCOPED_TRACE(c.serverId.value_or("(null)"));
        StartAccounts(std::string("{\"google_sign_in\": {") + kAccount + "}}");
        auth.clear();
        auto client = Client();
        client->Init(c.serverId);
        client->SignIn();
        // Checked before time passes: this line is written by the call itself, not by a later step
        // on the device.
        EXPECT_TRUE(Logged("GoogleApiClient.SignIn"));
        Pass(0.1);
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_TRUE(auth[0].success);
        EXPECT_EQ(auth[0].id, "g-42");
        EXPECT_EQ(auth[0].token, c.token);
        EXPECT_TRUE(auth[0].onGameThread);
        EXPECT_TRUE(silent.empty());
        for (const char* line :
             {"GoogleApiClient.Init", "GoogleApiClient.Init End", "device: Google sign-in screen opened",
              "device: activity started for a result: request code 9006"})
            EXPECT_TRUE(Logged(line)) << line;
        // Part of a line is enough here, as the account's text goes on after the id; the next
        // check makes sure the token is not in it.
        EXPECT_TRUE(LoggedPart("GoogleSignInAccount{id=g-42"));
        EXPECT_TRUE(NeverLogged("tok-SECRET-1"));
    }
}

TEST_F(GoogleApiClientTest, ACancelledOrFailedScreenReportsFailure) {
    for (const char* answer : {"cancelled", "failed"}) {
        SCOPED_TRACE(answer);
        // No account is given, since neither answer has one to report. Both must look the same to
        // the caller: failure, no id and no token.
        StartAccounts(std::string("{\"google_sign_in\": {\"screen\": \"") + answer + "\"}}");
        auth.clear();
        auto client = Client();
        client->Init("srv");
        client->SignIn();
        Pass(0.1);
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_FALSE(auth[0].success);
        EXPECT_EQ(auth[0].id, std::nullopt);
        EXPECT_EQ(auth[0].token, std::nullopt);
        EXPECT_TRUE(auth[0].onGameThread);
        EXPECT_TRUE(Logged("updateAuthResult Error"));
    }
}

TEST_F(GoogleApiClientTest, AnActivityResultWithAnotherRequestCodeIsIgnored) {
    StartAccounts();
    auto client = Client();
    client->Init("srv");
    // Lets the steps of Init run first, so that the result below finds a registered proxy and is
    // turned down for its code, not for want of a listener.
    Pass(0.05);
    // Another activity started through the same helper: its result reaches
    // the registered proxy with its own code.
    interop::JavaClass fragment("com.quellor.helper.ActivityHelperFragment");
    auto helper = fragment.CallStatic<interop::JavaObject>("FindActivity", {AndroidHelper::GetCurrentActivity()});
    // The client's own code is 9006, so 9007 is a result it did not ask for.
    helper.Call("startActivityForResult", {interop::JavaObject::New("android.content.Intent"), 9007});
    Pass(0.1);
    EXPECT_TRUE(Logged("device: activity started for a result: request code 9007"));
    EXPECT_TRUE(auth.empty());
    // A foreign result must not be taken for a failed sign-in either, so the failure line has to
    // be missing as well.
    EXPECT_FALSE(Logged("updateAuthResult Error"));
}

// A silent sign-in that is done at once reports without registering a result
// callback: with registering made to fail, only the done one still reports.
TEST_F(GoogleApiClientTest, ASilentSignInDoneAtOnceNeedsNoResultCallback) {
    struct Case {
        const char* mode;
        bool reported;
        bool success;
    };
    // The "later" case is the counter-check: it needs setResultCallback, which throws here, so it
    // reports nothing. This shows the simulated failure takes effect and that "done" succeeds
    // because it does without that call.
    for (const Case& c : {Case{"done", true, true}, Case{"later", false, false}}) {
        SCOPED_TRACE(c.mode);
        StartAccounts(std::string(R"({"google_sign_in": {"silent": ")") + c.mode +
                      R"("}, "throws": {"com.google.android.gms.common.api.PendingResult.setResultCallback":
                          "java.lang.IllegalStateException"}})");
        silent.clear();
        auto client = Client();
        client->Init("srv");
        client->SilentSignIn();
        Pass(0.1);
        EXPECT_TRUE(Logged("GoogleApiClient.SilentSignIn"));
        // Stops the test when the count is wrong, so the access to silent[0] below stays within
        // the list.
        ASSERT_EQ(silent.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_TRUE(silent[0].success && silent[0].onGameThread);
        }
    }
}

TEST_F(GoogleApiClientTest, ASilentSignInCompletedLaterOrFailingReportsThroughTheCallback) {
    struct Case {
        const char* mode;
        bool success;
    };
    for (const Case& c : {Case{"later", true}, Case{"failed", false}}) {
        SCOPED_TRACE(c.mode);
        StartAccounts(std::string(R"({"google_sign_in": {"silent": ")") + c.mode +
                      R"(", "silent_after_seconds": 0.5, )" + kAccount + "}}");
        silent.clear();
        auto client = Client();
        // No server client id, so no token is expected even when the sign-in succeeds.
        client->Init(std::nullopt);
        client->SilentSignIn();
        // The answer is due after 0.5 seconds: nothing may be there at 0.2, and the second wait
        // brings the total to 0.7.
        Pass(0.2);
        EXPECT_TRUE(silent.empty());
        Pass(0.5);
        ASSERT_EQ(silent.size(), 1u);
        EXPECT_EQ(silent[0].success, c.success);
        EXPECT_EQ(silent[0].id, c.success ? std::optional<std::string>("g-42") : std::nullopt);
        EXPECT_EQ(silent[0].token, std::nullopt);
        EXPECT_TRUE(silent[0].onGameThread);
        EXPECT_TRUE(auth.empty());
    }
}

TEST_F(GoogleApiClientTest, UnsetCallbacksReportNothingButTheLogLines) {
    for (const char* answer : {"success", "failed"}) {
        SCOPED_TRACE(answer);
        StartAccounts(std::string("{\"google_sign_in\": {\"screen\": \"") + answer + "\", " + kAccount + "}}");
        // Neither callback is set on this client, unlike those made by Client().
        GoogleApiClient client;
        client.Init("srv");
        client.SignIn();
        Pass(0.1);
        // The result's log line proves that an answer did come in, so the missing report is not
        // just a missing answer.
        if (std::string(answer) == "success") EXPECT_TRUE(LoggedPart("GoogleSignInAccount{id=g-42"));
        else EXPECT_TRUE(Logged("updateAuthResult Error"));
        // The result is handled outside the calls made here, so an exception from it is looked for
        // in the log instead.
        EXPECT_FALSE(LoggedPart("uncaught exception"));
    }
}

TEST_F(GoogleApiClientTest, DisconnectBeforeInitDoesNothingAfterItDisconnects) {
    StartAccounts();
    auto client = Client();
    // Init has not run, so there is nothing to disconnect or sign out. SignOut still writes its
    // own line, but the device sees neither request.
    client->Disconnect();
    client->SignOut();
    Pass(0.05);
    // This part of a line matches both the connected and the disconnected message, so one check
    // rules out both.
    EXPECT_FALSE(LoggedPart("device: Google API client"));
    EXPECT_TRUE(Logged("GoogleApiClient.SignOut"));
    EXPECT_FALSE(Logged("device: Google account signed out"));
    // The same instance goes on, which also shows that the early calls leave it usable.
    client->Init("srv");
    client->SignOut();
    client->Disconnect();
    Pass(0.05);
    EXPECT_TRUE(Logged("device: Google API client connected"));
    EXPECT_TRUE(Logged("device: Google account signed out"));
    EXPECT_TRUE(Logged("device: Google API client disconnected"));
}

// What was asked for still reports when the instance is gone: the open
// screen's and the pending silent sign-in's results, and the steps posted to
// the UI thread before it went.
TEST_F(GoogleApiClientTest, ResultsAskedForArriveAfterTheInstanceIsGone) {
    // Both answers take 0.5 seconds, so the two results are still open when the instance goes.
    StartAccounts(std::string(R"({"google_sign_in": {"screen_after_seconds": 0.5, "silent": "later",
                                                     "silent_after_seconds": 0.5, )") +
                  kAccount + "}}");
    auto client = Client();
    client->Init("srv");
    client->SignIn();
    client->SilentSignIn();
    client.reset();  // before even the UI thread has run Init
    // Long enough for the posted steps and for both answers at 0.5 seconds.
    Pass(0.7);
    EXPECT_TRUE(Logged("device: Google sign-in screen opened"));
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_TRUE(auth[0].success);
    EXPECT_EQ(auth[0].id, "g-42");
    EXPECT_TRUE(auth[0].onGameThread);
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_TRUE(silent[0].success);
    EXPECT_FALSE(LoggedPart("uncaught exception"));
}

// The scripts' way: nil for no token, the result function set from Lua and
// called on the game thread.
TEST_F(GoogleApiClientTest, ScriptsSignInAndSeeTheResultOnTheGameThread) {
    StartAccounts(std::string("{\"google_sign_in\": {") + kAccount + "}}");
    script::Registry registry;
    script::RegisterServicesBindings(registry);
    script::LuaEnvOptions options;
    // The options take a pointer to the registry, which is declared before the environment and so
    // outlives it.
    options.registry = &registry;
    script::LuaEnv env(options);
    // The client is dropped and collected right after SignIn, so the result has to reach the Lua
    // function without the script holding the object.
    env.DoString(R"(
        got = "none"
        local g = CS.GoogleApiClient()
        g.AuthResultAct = function(ok, id, token) got = tostring(ok) .. " " .. tostring(id) .. " " .. tostring(token) end
        g:Init(nil)
        g:SignIn()
        g = nil
        collectgarbage()  -- the script keeps nothing of the client
    )");
    // Still "none": the result is never delivered inside the SignIn call, only once the device has
    // had time.
    EXPECT_EQ(env.Eval<std::string>("return got"), "none");
    Pass(0.1);
    // Init(nil) arrives as no server id, so the token is nil while the id is there.
    EXPECT_EQ(env.Eval<std::string>("return got"), "true g-42 nil");
    EXPECT_EQ(env.Eval<int>("return CS.GoogleApiClient.RC_SIGN_IN"), 9006);
}

}  // namespace
