/*
 * Forwards the tracking permission calls to whichever native side Native() returns at that moment,
 * and keeps no state itself.
 */
#include "platform/ios/att_auth.h"

#include "platform/ios/ios_native.h"

void ATTAuth::RequestTrackingAuthorizationWithCompletionHandler(Action<int> getResult) {
    platform::ios::Native().RequestTrackingAuthorization(std::move(getResult));
}

int ATTAuth::GetAppTrackingAuthorizationStatus() { return platform::ios::Native().GetAppTrackingAuthorizationStatus(); }

void ATTAuth::GetAuthorizationStatus(const std::string&) {}
