// Registers the support launcher (ZendeskSDK) with the script bridge and with
// the templates; called by the bindings layer.
#pragma once

namespace engine::ui {
class TemplateTypes;
}
namespace script {
class Registry;
void RegisterSupportBindings(Registry& registry);
}  // namespace script
namespace services {
void RegisterSupportTemplateTypes(engine::ui::TemplateTypes& types);
}
