/*
 * Chains two native reports into one sign-in answer through two static handler slots. SignIn fills
 * the first slot and then tells the native side; a result of 1 fills the second slot, which waits
 * for the token. Each slot holds one handler, so a later SignIn, initGameCenter or getToken
 * replaces what was there.
 */
#include "platform/ios/game_center_helper.h"

#include "engine/log.h"
#include "platform/ios/ios_native.h"

Action<int, std::string> GameCenterHelper::initGameCenterResult;
Action<std::string> GameCenterHelper::verificationGameCenterResult;

void GameCenterHelper::SignIn(Action<int, std::optional<std::string>, std::optional<std::string>> act) {
    engine::LogInfo("GameCenterHelper.SignIn");
    // Stored before GameCenterHandlerSet is called, so that the report finds it in place.
    initGameCenterResult = [act](int result, std::string playerId) {
        if (result != 1) {
            if (act) act(result, std::nullopt, std::nullopt);
            return;
        }
        engine::LogWarning("get game center playerid is " + playerId);
        // Captures act and the player id by value, since the token arrives in a separate, later
        // call.
        verificationGameCenterResult = [act, playerId](std::string token) {
            if (act && !token.empty()) act(1, playerId, token);
        };
    };
    platform::ios::Native().GameCenterHandlerSet();
}

void GameCenterHelper::InitGameCenterDelegate(int value, const std::string& id) {
    // A copy: the handler may replace itself while it runs.
    auto handler = initGameCenterResult;
    if (handler) handler(value, id);
}

void GameCenterHelper::VerificationGameCenterAuthDelegate(const std::string& value) {
    auto handler = verificationGameCenterResult;
    if (handler) handler(value);
}

void GameCenterHelper::initGameCenter(Action<int, std::string> onInit) {
    initGameCenterResult = std::move(onInit);
    platform::ios::Native().GameCenterHandlerSet();
}

void GameCenterHelper::getToken(Action<std::string> onToken) { verificationGameCenterResult = std::move(onToken); }

std::string GameCenterHelper::getId() {
    std::string id = platform::ios::Native().LocalPlayerId();
    engine::LogWarning(id);
    return id;
}
