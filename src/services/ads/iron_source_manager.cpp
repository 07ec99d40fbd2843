/*
 * Drives the rewarded-video cycle from SDK events: ShowRewardedVideo stores the callback and
 * raises the playing flag, the rewarded event marks the view as earned, and the closed event then
 * runs the callback. Initialized must come first, since it subscribes the handlers that move this
 * state; without it no event reaches the manager and no callback runs. Interstitial failures and
 * closings clear the same playing flag. Impression data goes on to Firebase together with the
 * source named by the last show.
 */
#include "services/ads/iron_source_manager.h"

#include "engine/log.h"
#include "sdk/firebase_analytics.h"
#include "services/analytics/firebase_start.h"
#include "util/helper.h"

#include <fmt/format.h>

#include <cctype>
#include <exception>

#ifndef VIRELUNE_IRONSOURCE_APP_KEY
#error "VIRELUNE_IRONSOURCE_APP_KEY is set by the build (CMakeLists.txt)"
#endif

namespace {

// The cast to unsigned char is required: std::tolower has undefined behaviour for negative values,
// which non-ASCII bytes give where char is signed.
std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Handlers for the events the manager listens to without acting on them.
template <typename... A>
auto Ignore() {
    return [](const A&...) {};
}

}  // namespace

const char* IronSourceManager::ConfiguredAppKey() { return VIRELUNE_IRONSOURCE_APP_KEY; }

void IronSourceManager::Initialized() {
    appKey = ConfiguredAppKey();
    sdk_ = sdk::AdMediation::Current();
    sdk_->Init(*appKey);
    sdk_->SetClientSideCallbacks(true);

    // The SDK outlives a destroyed manager: each handler checks first.
    const auto self = engine::HandleOf(*this);
    // Wraps a member function whose parameters must accept all the event's arguments.
    // OnInterstitialFailed takes none, hence the separate lambdas for it below.
    auto on = [self](auto method) {
        return [self, method](const auto&... args) {
            if (auto* m = self.get()) (m->*method)(args...);
        };
    };
    auto& e = sdk_->events();
    e.bannerLoaded += Ignore<sdk::AdInfo>();
    e.bannerLoadFailed += Ignore<sdk::AdError>();
    e.bannerClicked += Ignore<sdk::AdInfo>();
    e.bannerScreenPresented += Ignore<sdk::AdInfo>();
    e.bannerScreenDismissed += Ignore<sdk::AdInfo>();
    e.bannerLeftApplication += Ignore<sdk::AdInfo>();
    e.interstitialReady += Ignore<sdk::AdInfo>();
    e.interstitialLoadFailed += [self](const sdk::AdError&) {
        if (auto* m = self.get()) m->OnInterstitialFailed();
    };
    e.interstitialShowSucceeded += Ignore<sdk::AdInfo>();
    e.interstitialShowFailed += [self](const sdk::AdError&, const sdk::AdInfo&) {
        if (auto* m = self.get()) m->OnInterstitialFailed();
    };
    e.interstitialClicked += Ignore<sdk::AdInfo>();
    e.interstitialOpened += Ignore<sdk::AdInfo>();
    e.interstitialClosed += on(&IronSourceManager::OnInterstitialClosed);
    e.rewardedVideoOpened += Ignore<sdk::AdInfo>();
    // Two handlers share this event: this one can run the reward callback, the one added below
    // only clears the playing flag.
    e.rewardedVideoClosed += on(&IronSourceManager::OnRewardedVideoClosed);
    e.rewardedVideoAvailable += Ignore<sdk::AdInfo>();
    e.rewardedVideoClosed += on(&IronSourceManager::OnRewardedVideoClosedAgain);
    e.rewardedVideoRewarded += on(&IronSourceManager::OnRewardedVideoRewarded);
    e.rewardedVideoShowFailed += on(&IronSourceManager::OnRewardedVideoShowFailed);
    e.rewardedVideoClicked += Ignore<sdk::Placement, sdk::AdInfo>();
    e.consentViewAccepted += Ignore<std::string>();
    e.consentViewDismissed += Ignore<std::string>();
    e.consentViewFailedToLoad += Ignore<std::string, sdk::AdError>();
    e.consentViewLoaded += Ignore<std::string>();
    e.consentViewFailedToShow += Ignore<std::string, sdk::AdError>();
    e.consentViewShown += Ignore<std::string>();
    e.impressionDataReady += on(&IronSourceManager::OnImpressionDataReady);

    isPlayRewardVideo_ = false;
}

// Falls back to the current SDK, so it can be asked before Initialized has stored one.
bool IronSourceManager::IsRewardedVideoAvailable() {
    return (sdk_ ? sdk_ : sdk::AdMediation::Current())->IsRewardedVideoAvailable();
}

// When no video is available the new callback is dropped uncalled and an earlier one stays stored.
// A standard exception is logged here and does not reach the caller.
void IronSourceManager::ShowRewardedVideo(Action<> callback, std::string from) {
    try {
        auto sdk = sdk_ ? sdk_ : sdk::AdMediation::Current();
        if (sdk->IsRewardedVideoAvailable()) {
            _adFrom = std::move(from);
            rewardsCallback = std::move(callback);
            // Clearing the mark before the show keeps a reward earned in an earlier video from
            // counting for this one.
            _isWatchSuccessful = false;
            sdk->ShowRewardedVideo();
            isPlayRewardVideo_ = true;
        }
    } catch (const std::exception& e) {
        engine::LogError(fmt::format("展示视频广告出现异常：{0}", e.what()));
    }
}

void IronSourceManager::OnApplicationPause(bool paused) {
    engine::LogInfo(fmt::format("IronSourceManager OnApplicationPause: {}", paused ? "True" : "False"));
    (sdk_ ? sdk_ : sdk::AdMediation::Current())->OnApplicationPause(paused);
}

void IronSourceManager::OnRewardedVideoRewarded(const sdk::Placement&, const sdk::AdInfo&) {
    _isWatchSuccessful = true;
    isPlayRewardVideo_ = false;
}

void IronSourceManager::OnRewardedVideoClosed(const sdk::AdInfo&) {
    // A video closed without a rewarded event leaves the mark false, so the callback is not run.
    if (_isWatchSuccessful) Util::Helper::InvokeAction(rewardsCallback);
    isPlayRewardVideo_ = false;
}

void IronSourceManager::OnRewardedVideoClosedAgain(const sdk::AdInfo&) { isPlayRewardVideo_ = false; }

void IronSourceManager::OnRewardedVideoShowFailed(const sdk::AdError&, const sdk::AdInfo&) {
    isPlayRewardVideo_ = false;
}

void IronSourceManager::OnInterstitialFailed() { isPlayRewardVideo_ = false; }

void IronSourceManager::OnInterstitialClosed(const sdk::AdInfo&) {
    // Needs no fallback: Initialized sets sdk_ before it subscribes this handler.
    sdk_->LoadInterstitial();
    isPlayRewardVideo_ = false;
}

void IronSourceManager::OnImpressionDataReady(const std::shared_ptr<const sdk::ImpressionData>& impression) {
    if (!impression) return;
    // Case is ignored, so "Banner" and "BANNER" are both skipped, while an impression with no ad
    // unit is still sent.
    if (impression->adUnit && Lower(*impression->adUnit) == "banner") return;
    using F = sdk::FirebaseAnalytics;
    // Missing revenue is sent as empty text, not as zero. The ad_from value is absent until a
    // rewarded show has stored one.
    const Firebase::Analytics::TextDictionary dictionary{
        {"ad_id", appKey},
        {F::ParameterAdFormat, impression->adUnit},
        {"ad_from", _adFrom},
        {F::ParameterAdSource, impression->adNetwork},
        {F::ParameterValue, impression->revenue ? fmt::format("{}", *impression->revenue) : std::string()},
        {"ad_precision", impression->precision},
        {F::ParameterAdPlatform, std::string("ironSource")},
        {F::ParameterCurrency, std::string("USD")},
    };
    Firebase::Analytics::FirebaseStart::LogEvent("ad", dictionary);
}
