// Registers the ads and analytics services (IronSourceManager, FirebaseStart,
// ThinkingdataCommonEvent, the second analytics SDK's API) with the script
// bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterServicesBindings(Registry& registry);
}  // namespace script
