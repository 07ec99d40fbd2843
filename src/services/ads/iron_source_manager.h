// The game's single entry point to the ad mediation SDK: start it once, ask
// whether a rewarded video can be shown, show one with a callback that runs
// once the player has earned the reward and closed the ad. It also passes the
// application's pause state to the SDK and relays every ad impression that is
// not a banner's to analytics as the event "ad". A singleton behaviour on its
// own scene object; main thread only, like the SDK's events.
#pragma once

#include "engine/behaviour.h"
#include "sdk/ad_mediation.h"
#include "base/action.h"
#include "util/mono_manager.h"

#include <memory>
#include <optional>
#include <string>

class IronSourceManager : public MonoManager<IronSourceManager> {
public:
    // The application key the build was configured with.
    static const char* ConfiguredAppKey();

    // Set by Initialized; none before.
    static inline std::optional<std::string> appKey;
    // A slot for the scripts; nothing here reads it.
    static inline std::string uniqueUserId = "test";

    // Starts the SDK and subscribes to its events. Each call does it again
    // (the SDK is started once more and every handler subscribed once more).
    void Initialized();
    bool IsRewardedVideoAvailable();
    // Shows a rewarded video when one is available; nothing otherwise.
    void ShowRewardedVideo(Action<> callback = nullptr, std::string from = "");
    // True from the start of a show until the SDK reports its end.
    bool IsPlayRewardVideo() const { return isPlayRewardVideo_; }

    void OnApplicationPause(bool paused) override;

private:
    void OnRewardedVideoRewarded(const sdk::Placement& placement, const sdk::AdInfo& info);
    void OnRewardedVideoClosed(const sdk::AdInfo& info);
    void OnRewardedVideoClosedAgain(const sdk::AdInfo& info);
    void OnRewardedVideoShowFailed(const sdk::AdError& error, const sdk::AdInfo& info);
    void OnInterstitialFailed();
    void OnInterstitialClosed(const sdk::AdInfo& info);
    void OnImpressionDataReady(const std::shared_ptr<const sdk::ImpressionData>& impression);

    std::shared_ptr<sdk::AdMediation> sdk_;
    bool isPlayRewardVideo_ = false;
    Action<> rewardsCallback;
    bool _isWatchSuccessful = false;
    std::optional<std::string> _adFrom;
};
