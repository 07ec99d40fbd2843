/*
 * Passes the flag to the current mediation SDK, returning early when not on iOS.
 */
#include "services/ads/ad_helper.h"

#include "platform/native_helper.h"
#include "sdk/ad_mediation.h"

void AdHelper::SetAdvertiserTrackingEnabled(bool advertiserTrackingEnabled) {
    if (!NativeHelper::isIOS()) return;
    sdk::AdMediation::Current()->SetAdvertiserTrackingEnabled(advertiserTrackingEnabled);
}
