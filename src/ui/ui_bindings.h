// Registers the game's UI components' script faces and template types;
// called by the bindings layer.
#pragma once

namespace engine::ui {
class TemplateTypes;
}
namespace script {
class Registry;
void RegisterUiBindings(Registry& registry);
}  // namespace script
namespace ui {
void RegisterTemplateTypes(engine::ui::TemplateTypes& types);
}
