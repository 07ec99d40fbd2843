// GameCenterHelper: the Game Center sign-in chain. The native side reports
// the sign-in result and then the verification token through the two entry
// points; SignIn chains them into one callback. Plain logic, the same in
// every build. Game thread only.
#pragma once

#include "base/action.h"

#include <optional>
#include <string>

class GameCenterHelper {
public:
    static Action<int, std::string> initGameCenterResult;
    static Action<std::string> verificationGameCenterResult;

    // act(1, playerId, token) on success; act(result, null, null) otherwise
    // (null texts arrive as std::nullopt).
    static void SignIn(Action<int, std::optional<std::string>, std::optional<std::string>> act);
    static void InitGameCenterDelegate(int value, const std::string& id);
    static void VerificationGameCenterAuthDelegate(const std::string& value);
    static void initGameCenter(Action<int, std::string> onInit);
    static void getToken(Action<std::string> onToken);
    static std::string getId();
};
