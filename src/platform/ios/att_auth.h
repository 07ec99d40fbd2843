// ATTAuth: the App Tracking Transparency permission (inert in the Android build).
#pragma once

#include "base/action.h"

#include <string>

class ATTAuth {
public:
    // getResult receives the authorization status.
    static void RequestTrackingAuthorizationWithCompletionHandler(Action<int> getResult);
    static int GetAppTrackingAuthorizationStatus();
    // The native side's message with the status as text; nothing to do here.
    void GetAuthorizationStatus(const std::string& status);
};
