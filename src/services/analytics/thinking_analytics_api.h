// The second analytics SDK's API as the scripts see it: recording events,
// registering the dynamic-super-properties provider, and the game's own
// addition, a fresh ThinkingdataCommonEvent for the scripts to register.
#pragma once

#include "sdk/thinking_data.h"
#include "services/analytics/thinkingdata_common_event.h"

#include <memory>
#include <string>

namespace ThinkingAnalytics {

class ThinkingAnalyticsAPI {
public:
    ThinkingAnalyticsAPI() = delete;

    static void Track(const std::string& eventName, sdk::Properties properties);
    static void SetDynamicSuperProperties(std::shared_ptr<sdk::DynamicSuperPropertiesProvider> provider);
    static std::shared_ptr<ThinkingdataCommonEvent> GetThinkingdataCommonEvent();
};

}  // namespace ThinkingAnalytics
