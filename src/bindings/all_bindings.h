// The list of every subsystem's script bindings.
#pragma once

namespace script {
class Registry;
}
namespace engine::ui {
class TemplateTypes;
}

namespace bindings {

// Registers every subsystem's classes into `registry`.
void RegisterAll(script::Registry& registry);

// The component types templates know beyond the engine's own.
void RegisterTemplateTypes(engine::ui::TemplateTypes& types);

// Makes RegisterAll the filler of script::Registry::Global() (the classes an
// environment gets when it names no registry of its own) and
// RegisterTemplateTypes that of engine::ui::TemplateTypes::Global(). A
// program that runs the game's scripts calls it first; calling it again
// changes nothing.
void InstallAll();

}  // namespace bindings
