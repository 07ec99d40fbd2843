/*
 * Keeps the one ad mediation SDK the game talks to, and checks the profile section that scripts
 * the headless one. Current, Install and ResetDefault all go through a single slot, whose factory
 * reads the engine's "ironsource" section into a script, adds the faults and builds a
 * HeadlessAdMediation. The section check sets out which values that script may hold.
 */
#include "sdk/ad_mediation.h"

#include "engine/engine.h"
#include "sdk/headless_ad_mediation.h"
#include "sdk/sdk_slot.h"

#include <string>

namespace sdk {

namespace {

SdkSlot<AdMediation>& Slot() {
    static SdkSlot<AdMediation> slot([](engine::Engine& e) -> std::shared_ptr<AdMediation> {
        AdMediationScript script = AdMediationScript::FromSection(e.device().Section("ironsource"));
        // The faults come from the device profile as a whole, not from this section, so
        // FromSection leaves them unset.
        script.faults = SdkFaults(e.device(), "AdMediation");
        return std::make_shared<HeadlessAdMediation>(std::move(script));
    });
    return slot;
}

}  // namespace

std::shared_ptr<AdMediation> AdMediation::Current() { return Slot().Get(); }
void AdMediation::Install(std::shared_ptr<AdMediation> sdk) { Slot().Install(std::move(sdk)); }
void AdMediation::ResetDefault() { Slot().Reset(); }

engine::DeviceProfileSection IronSourceDeviceSection() {
    return {"ironsource", [](const nlohmann::json& v, engine::ProfileCheck& check) {
                check.Keys(v, {"rewarded_available", "interstitial_load", "shows"});
                check.Boolean(v, "rewarded_available");
                check.OneOf(v, "interstitial_load", {"ready", "failed"});
                check.Array(v, "shows");
                // v is const, and operator[] on a const json object must not be given a missing
                // key, so this return guards the loop below.
                if (!v.contains("shows")) return;
                const auto shows = check.Nested("shows");
                for (std::size_t i = 0; i < v["shows"].size(); ++i) {
                    const auto& show = v["shows"][i];
                    const auto at = shows.Nested(std::to_string(i));
                    at.Keys(show, {"outcome", "seconds", "impressions"});
                    at.OneOf(show, "outcome", {"rewarded", "closed", "failed"});
                    at.Number(show, "seconds");
                    // Zero is accepted: such a show opens and closes in the same frame, in that
                    // order.
                    if (show.contains("seconds") && show["seconds"].get<double>() < 0)
                        at.Fail("seconds", "must not be negative");
                    at.Array(show, "impressions");
                    if (!show.contains("impressions")) continue;
                    const auto imps = at.Nested("impressions");
                    for (std::size_t k = 0; k < show["impressions"].size(); ++k) {
                        const auto& imp = show["impressions"][k];
                        const auto ic = imps.Nested(std::to_string(k));
                        ic.Keys(imp, {"ad_unit", "ad_network", "revenue", "precision"});
                        // A null passes here because it has its own meaning: ImpressionFrom clears
                        // the field, while a key left out keeps its default.
                        for (const char* key : {"ad_unit", "ad_network", "precision"})
                            if (imp.contains(key) && !imp[key].is_null()) ic.String(imp, key);
                        if (imp.contains("revenue") && !imp["revenue"].is_null()) ic.Number(imp, "revenue");
                    }
                }
            }};
}

}  // namespace sdk
