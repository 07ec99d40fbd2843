// The ad mediation SDK of the headless host: no ads, but the same events in
// the same order as a device would raise them, on the main thread, paced by
// the game clock. What each rewarded show does comes from the device
// profile's "ironsource" section (docs/device.md).
#pragma once

#include "sdk/ad_mediation.h"
#include "sdk/sdk_faults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sdk {

namespace detail {
struct AdTimeline;
}

// One scripted rewarded show.
struct ScriptedShow {
    enum class Outcome { Rewarded, Closed, Failed };
    Outcome outcome = Outcome::Rewarded;
    double seconds = 1.0;                     // game time from the start of the show to its close
    std::vector<ImpressionData> impressions;  // raised as the ad opens
};

struct AdMediationScript {
    SdkFaults faults;  // the profile's "sdk.AdMediation.*" faults
    bool rewardedAvailable = true;
    bool interstitialLoads = true;    // false: every load fails
    std::vector<ScriptedShow> shows;  // used in turn; then DefaultShow()

    // The section's values (already checked), defaults for what it leaves out.
    static AdMediationScript FromSection(const nlohmann::json& section);
    static ScriptedShow DefaultShow();
    static ImpressionData DefaultImpression();
};

class HeadlessAdMediation : public AdMediation, public std::enable_shared_from_this<HeadlessAdMediation> {
public:
    explicit HeadlessAdMediation(AdMediationScript script = {});
    ~HeadlessAdMediation() override;

    void Init(const std::string& appKey) override;
    void SetClientSideCallbacks(bool enabled) override;
    bool IsRewardedVideoAvailable() override;
    void ShowRewardedVideo() override;
    void LoadInterstitial() override;
    void OnApplicationPause(bool paused) override;
    void SetAdvertiserTrackingEnabled(bool enabled) override;

    // What the game asked of the SDK (tests and the device log).
    const std::optional<std::string>& initKey() const { return initKey_; }
    bool clientSideCallbacks() const { return clientSideCallbacks_; }
    int showsRequested() const { return showsRequested_; }
    int interstitialLoads() const { return interstitialLoads_; }
    std::optional<bool> lastPause() const { return lastPause_; }
    bool showing() const { return showing_; }

private:
    // Runs `action` once `seconds` of game time have passed, at the earliest
    // in the next frame.
    void After(double seconds, std::function<void(HeadlessAdMediation&)> action);
    static AdInfo RewardedInfo();

    AdMediationScript script_;
    std::size_t nextShow_ = 0;
    std::shared_ptr<detail::AdTimeline> timeline_;
    std::optional<std::string> initKey_;
    bool clientSideCallbacks_ = false;
    int showsRequested_ = 0;
    int interstitialLoads_ = 0;
    std::optional<bool> lastPause_;
    bool showing_ = false;
};

}  // namespace sdk
