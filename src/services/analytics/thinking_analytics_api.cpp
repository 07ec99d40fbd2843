/*
 * Thin static wrappers that look up the current ThinkingData instance on each call and move the
 * properties or provider into it, plus a factory that returns a new, unregistered event object.
 */
#include "services/analytics/thinking_analytics_api.h"

namespace ThinkingAnalytics {

void ThinkingAnalyticsAPI::Track(const std::string& eventName, sdk::Properties properties) {
    sdk::ThinkingData::Current()->Track(eventName, std::move(properties));
}

void ThinkingAnalyticsAPI::SetDynamicSuperProperties(std::shared_ptr<sdk::DynamicSuperPropertiesProvider> provider) {
    sdk::ThinkingData::Current()->SetDynamicSuperProperties(std::move(provider));
}

std::shared_ptr<ThinkingdataCommonEvent> ThinkingAnalyticsAPI::GetThinkingdataCommonEvent() {
    return std::make_shared<ThinkingdataCommonEvent>();
}

}  // namespace ThinkingAnalytics
