// Registers the game's UI components' script faces and template types;
// called by the bindings layer.
#pragma once

namespace engine::ui {
class TemplateTypes;
}
namespace script {
class Registry;
void RegisterGameUiBindings(Registry& registry);
}  // namespace script
namespace game_ui {
void RegisterTemplateTypes(engine::ui::TemplateTypes& types);
}
