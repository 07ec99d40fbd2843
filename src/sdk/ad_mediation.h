// The ad mediation SDK as the game reaches it: its agent's operations and the
// events its engine plugin raises, always on the main thread. A device build
// would put the vendor's plugin behind this interface; the headless host uses
// HeadlessAdMediation, scripted by the device profile's "ironsource" section.
#pragma once

#include "engine/device_profile.h"
#include "sdk/sdk_event.h"

#include <memory>
#include <optional>
#include <string>

namespace sdk {

// What the SDK tells about the ad behind an event.
struct AdInfo {
    std::string adUnit;     // "rewarded_video", "interstitial", "banner"
    std::string adNetwork;  // the network that served the ad
    std::string instanceName;
    std::optional<double> revenue;
    std::string precision;
};

// One ad impression with its revenue, for the game's analytics. Every field
// may be missing.
struct ImpressionData {
    std::optional<std::string> adUnit;
    std::optional<std::string> adNetwork;
    std::optional<double> revenue;
    std::optional<std::string> precision;
};

struct AdError {
    int code = 0;
    std::string description;
};

// The reward of a rewarded placement.
struct Placement {
    std::string placementName;
    std::string rewardName;
    int rewardAmount = 0;
};

// The plugin's events, in the forms that carry the ad information.
struct AdMediationEvents {
    SdkEvent<AdInfo> bannerLoaded{"banner loaded"};
    SdkEvent<AdError> bannerLoadFailed{"banner load failed"};
    SdkEvent<AdInfo> bannerClicked{"banner clicked"};
    SdkEvent<AdInfo> bannerScreenPresented{"banner screen presented"};
    SdkEvent<AdInfo> bannerScreenDismissed{"banner screen dismissed"};
    SdkEvent<AdInfo> bannerLeftApplication{"banner left application"};

    SdkEvent<AdInfo> interstitialReady{"interstitial ready"};
    SdkEvent<AdError> interstitialLoadFailed{"interstitial load failed"};
    SdkEvent<AdInfo> interstitialShowSucceeded{"interstitial show succeeded"};
    SdkEvent<AdError, AdInfo> interstitialShowFailed{"interstitial show failed"};
    SdkEvent<AdInfo> interstitialClicked{"interstitial clicked"};
    SdkEvent<AdInfo> interstitialOpened{"interstitial opened"};
    SdkEvent<AdInfo> interstitialClosed{"interstitial closed"};

    SdkEvent<AdInfo> rewardedVideoOpened{"rewarded video opened"};
    SdkEvent<AdInfo> rewardedVideoClosed{"rewarded video closed"};
    SdkEvent<AdInfo> rewardedVideoAvailable{"rewarded video available"};
    SdkEvent<Placement, AdInfo> rewardedVideoRewarded{"rewarded video rewarded"};
    SdkEvent<AdError, AdInfo> rewardedVideoShowFailed{"rewarded video show failed"};
    SdkEvent<Placement, AdInfo> rewardedVideoClicked{"rewarded video clicked"};

    SdkEvent<std::string> consentViewAccepted{"consent view accepted"};
    SdkEvent<std::string> consentViewDismissed{"consent view dismissed"};
    SdkEvent<std::string, AdError> consentViewFailedToLoad{"consent view failed to load"};
    SdkEvent<std::string> consentViewLoaded{"consent view loaded"};
    SdkEvent<std::string, AdError> consentViewFailedToShow{"consent view failed to show"};
    SdkEvent<std::string> consentViewShown{"consent view shown"};

    // Null when the SDK has no data for the impression.
    SdkEvent<std::shared_ptr<const ImpressionData>> impressionDataReady{"impression data ready"};
};

class AdMediation {
public:
    virtual ~AdMediation() = default;

    virtual void Init(const std::string& appKey) = 0;
    virtual void SetClientSideCallbacks(bool enabled) = 0;
    virtual bool IsRewardedVideoAvailable() = 0;
    virtual void ShowRewardedVideo() = 0;
    virtual void LoadInterstitial() = 0;
    virtual void OnApplicationPause(bool paused) = 0;
    virtual void SetAdvertiserTrackingEnabled(bool enabled) = 0;

    AdMediationEvents& events() { return events_; }

    // The SDK in use: the one installed, else a headless one made from the
    // current engine's device profile (made again for a new engine).
    static std::shared_ptr<AdMediation> Current();
    // Puts an SDK in place (tests); null goes back to the default.
    static void Install(std::shared_ptr<AdMediation> sdk);
    // Drops the installed SDK and the default (a test that wants a fresh device).
    static void ResetDefault();

private:
    AdMediationEvents events_;
};

// The device profile's "ironsource" section.
engine::DeviceProfileSection IronSourceDeviceSection();

}  // namespace sdk
