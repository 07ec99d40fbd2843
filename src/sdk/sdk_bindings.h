// Registers the SDK stand-ins' script faces and template types; called by
// the bindings layer.
#pragma once

namespace engine::ui {
class TemplateTypes;
}
namespace script {
class Registry;
void RegisterSdkBindings(Registry& registry);
}  // namespace script
namespace sdk {
void RegisterTemplateTypes(engine::ui::TemplateTypes& types);
}
