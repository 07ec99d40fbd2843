// The advertiser-tracking switch of the ad SDK. It matters only where the
// platform asks the user for tracking consent (iOS builds); on Android it
// does nothing.
#pragma once

class AdHelper {
public:
    AdHelper() = delete;
    static void SetAdvertiserTrackingEnabled(bool advertiserTrackingEnabled);
};
