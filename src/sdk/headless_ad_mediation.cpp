/*
 * Plays the part of an ad SDK by queueing closures against the game clock and raising their events
 * from a behaviour's Update. Calls that lead to events hand closures to After, which stores them
 * in the timeline; each frame AdTimelineRunner takes out those that are due and runs them.
 * Rewarded shows take their outcome, length and impressions from the script in turn, and showing_
 * keeps two of them from overlapping.
 */
#include "sdk/headless_ad_mediation.h"

#include "engine/behaviour.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"

#include <fmt/format.h>

#include <algorithm>

namespace sdk {

namespace detail {

// Actions waiting for their game time. The runner behaviour holds it weakly,
// so an SDK that is replaced takes its pending events with it.
struct AdTimeline {
    struct Item {
        double due;
        std::uint64_t order;
        std::function<void()> action;
    };
    std::vector<Item> items;
    std::uint64_t nextOrder = 0;
    engine::Handle<engine::GameObject> runnerObject;
};

class AdTimelineRunner : public engine::Behaviour {
public:
    std::weak_ptr<AdTimeline> timeline;

    void Update() override {
        // Due items run in time order, one at a time: an action may schedule
        // more, which then wait for the next frame at the earliest.
        const double now = engine::Engine::Require().time();
        // Due actions move to a local list before the first one runs, because an action that calls
        // After grows items, which would invalidate iterators into it.
        std::vector<std::function<void()>> due;
        if (auto t = timeline.lock()) {
            std::stable_sort(t->items.begin(), t->items.end(), [](const auto& a, const auto& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
            // The sort lets this stop at the first item still in the future: at time 5.0, items
            // due at 4.9, 5.0 and 5.2 give the first two.
            auto it = t->items.begin();
            while (it != t->items.end() && it->due <= now) ++it;
            for (auto i = t->items.begin(); i != it; ++i) due.push_back(std::move(i->action));
            t->items.erase(t->items.begin(), it);
        }
        // The lock on the timeline has ended by now, so an action may replace the SDK and free the
        // timeline; the SDK's remaining actions in this list then find it gone and do nothing.
        for (auto& action : due) action();
    }
};

}  // namespace detail

namespace {

// Overlays the section's entry on the default impression. With {"ad_unit": "x", "revenue": null}
// the ad unit becomes x, the revenue is empty, and the network and precision stay "ironSource" and
// "BID".
ImpressionData ImpressionFrom(const nlohmann::json& j) {
    ImpressionData d = AdMediationScript::DefaultImpression();
    auto text = [&](const char* key, std::optional<std::string>& out) {
        if (auto it = j.find(key); it != j.end()) {
            if (it->is_null()) out.reset();
            else out = it->get<std::string>();
        }
    };
    text("ad_unit", d.adUnit);
    text("ad_network", d.adNetwork);
    text("precision", d.precision);
    if (auto it = j.find("revenue"); it != j.end()) {
        if (it->is_null()) d.revenue.reset();
        else d.revenue = it->get<double>();
    }
    return d;
}

const char* OutcomeName(ScriptedShow::Outcome o) {
    switch (o) {
        case ScriptedShow::Outcome::Rewarded:
            return "rewarded";
        case ScriptedShow::Outcome::Closed:
            return "closed early";
        case ScriptedShow::Outcome::Failed:
            return "show failed";
    }
    return "?";
}

}  // namespace

ImpressionData AdMediationScript::DefaultImpression() {
    return ImpressionData{.adUnit = "rewarded_video", .adNetwork = "ironSource", .revenue = 0.01, .precision = "BID"};
}

ScriptedShow AdMediationScript::DefaultShow() {
    return ScriptedShow{
        .outcome = ScriptedShow::Outcome::Rewarded, .seconds = 1.0, .impressions = {DefaultImpression()}};
}

// Relies on the section check for types, since value() and get() throw on a wrong one. A show
// entry {"outcome": "closed"} keeps the default 1.0 seconds and the one default impression.
AdMediationScript AdMediationScript::FromSection(const nlohmann::json& section) {
    AdMediationScript s;
    s.rewardedAvailable = section.value("rewarded_available", true);
    s.interstitialLoads = section.value("interstitial_load", std::string("ready")) == "ready";
    if (auto it = section.find("shows"); it != section.end()) {
        for (const auto& j : *it) {
            ScriptedShow show = DefaultShow();
            const std::string outcome = j.value("outcome", std::string("rewarded"));
            show.outcome = outcome == "closed"   ? ScriptedShow::Outcome::Closed
                           : outcome == "failed" ? ScriptedShow::Outcome::Failed
                                                 : ScriptedShow::Outcome::Rewarded;
            show.seconds = j.value("seconds", 1.0);
            if (auto imps = j.find("impressions"); imps != j.end()) {
                // A given list replaces the default impression instead of adding to it, so an
                // empty list means a show with no impressions.
                show.impressions.clear();
                for (const auto& imp : *imps) show.impressions.push_back(ImpressionFrom(imp));
            }
            s.shows.push_back(std::move(show));
        }
    }
    return s;
}

HeadlessAdMediation::HeadlessAdMediation(AdMediationScript script)
    : script_(std::move(script)), timeline_(std::make_shared<detail::AdTimeline>()) {}

HeadlessAdMediation::~HeadlessAdMediation() = default;

AdInfo HeadlessAdMediation::RewardedInfo() {
    return AdInfo{.adUnit = "rewarded_video",
                  .adNetwork = "ironSource",
                  .instanceName = "Default",
                  .revenue = 0.01,
                  .precision = "BID"};
}

// Needs a shared_ptr owner: otherwise weak_from_this is empty and the action is dropped when due.
// A negative delay counts as zero.
void HeadlessAdMediation::After(double seconds, std::function<void(HeadlessAdMediation&)> action) {
    auto& engine = engine::Engine::Require();
    if (!timeline_->runnerObject) {
        auto object = engine::GameObject::Create("AdMediationEvents");
        engine::Object::DontDestroyOnLoad(*object);
        object->AddComponent<detail::AdTimelineRunner>()->timeline = timeline_;
        timeline_->runnerObject = object;
    }
    // A strong pointer here would form a cycle, as the SDK owns the timeline and the timeline owns
    // this closure.
    std::weak_ptr<HeadlessAdMediation> self = weak_from_this();
    timeline_->items.push_back({engine.time() + std::max(0.0, seconds), timeline_->nextOrder++, [self, action] {
                                    // Kept alive for the whole action: a handler may replace the SDK.
                                    if (auto sdk = self.lock()) action(*sdk);
                                }});
}

void HeadlessAdMediation::Init(const std::string& appKey) {
    script_.faults.Check("Init");
    initKey_ = appKey;
    engine::LogInfo("device: ad mediation started");
}

void HeadlessAdMediation::SetClientSideCallbacks(bool enabled) {
    script_.faults.Check("SetClientSideCallbacks");
    clientSideCallbacks_ = enabled;
}

bool HeadlessAdMediation::IsRewardedVideoAvailable() {
    script_.faults.Check("IsRewardedVideoAvailable");
    return script_.rewardedAvailable && !showing_;
}

void HeadlessAdMediation::ShowRewardedVideo() {
    script_.faults.Check("ShowRewardedVideo");
    ++showsRequested_;
    // A refused call still counts in showsRequested_ but leaves nextShow_ alone, so it uses up no
    // scripted show.
    if (!script_.rewardedAvailable || showing_) {
        const AdError error{509, showing_ ? "a rewarded video is already showing" : "no ads to show"};
        After(0, [error](HeadlessAdMediation& s) { s.events().rewardedVideoShowFailed.Raise(error, RewardedInfo()); });
        return;
    }
    // With two scripted shows, the third accepted call finds nextShow_ at 2 and gets the default
    // show.
    const ScriptedShow show =
        nextShow_ < script_.shows.size() ? script_.shows[nextShow_] : AdMediationScript::DefaultShow();
    ++nextShow_;
    const int number = showsRequested_;
    if (show.outcome == ScriptedShow::Outcome::Failed) {
        After(0, [number](HeadlessAdMediation& s) {
            engine::LogInfo(fmt::format("device: rewarded video {} failed to show", number));
            s.events().rewardedVideoShowFailed.Raise(AdError{520, "show failed"}, RewardedInfo());
        });
        return;
    }
    // Set now and not when the video opens, so a second call in the same frame is refused.
    showing_ = true;
    After(0, [show, number](HeadlessAdMediation& s) {
        engine::LogInfo(fmt::format("device: rewarded video {} plays for {} s", number, show.seconds));
        s.events().rewardedVideoOpened.Raise(RewardedInfo());
        for (const auto& impression : show.impressions)
            s.events().impressionDataReady.Raise(std::make_shared<const ImpressionData>(impression));
    });
    // Both actions are queued together: a 1.5 s show asked for at time 10 opens at the first
    // Update from 10 on and closes at the first from 11.5.
    After(show.seconds, [show, number](HeadlessAdMediation& s) {
        engine::LogInfo(fmt::format("device: rewarded video {} closed ({})", number, OutcomeName(show.outcome)));
        // Cleared before the events go out, so a handler of either one can ask for the next show
        // at once.
        s.showing_ = false;
        if (show.outcome == ScriptedShow::Outcome::Rewarded)
            s.events().rewardedVideoRewarded.Raise(Placement{"DefaultRewardedVideo", "Virtual Item", 1},
                                                   RewardedInfo());
        s.events().rewardedVideoClosed.Raise(RewardedInfo());
    });
}

// Answers through an event whether the load works or fails; nothing is raised inside the call
// itself.
void HeadlessAdMediation::LoadInterstitial() {
    script_.faults.Check("LoadInterstitial");
    ++interstitialLoads_;
    const bool loads = script_.interstitialLoads;
    After(0, [loads](HeadlessAdMediation& s) {
        if (loads) {
            s.events().interstitialReady.Raise(AdInfo{.adUnit = "interstitial", .adNetwork = "ironSource"});
        } else {
            s.events().interstitialLoadFailed.Raise(AdError{509, "no ads to load"});
        }
    });
}

void HeadlessAdMediation::OnApplicationPause(bool paused) {
    script_.faults.Check("OnApplicationPause");
    lastPause_ = paused;
}

void HeadlessAdMediation::SetAdvertiserTrackingEnabled(bool enabled) {
    engine::LogInfo(fmt::format("device: ad mediation advertiser tracking {}", enabled ? "on" : "off"));
}

}  // namespace sdk
