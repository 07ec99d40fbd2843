// Scene templates come from asset archives. Any text must give a copy or a
// TemplateError that leaves nothing behind, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static engine::Engine* engine = [] {
        engine::SetConsoleLogEnabled(false);
        return new engine::Engine();
    }();
    const auto before = engine->objectCount();
    try {
        auto t = engine::ui::Template::Parse("fuzz.json", std::string(reinterpret_cast<const char*>(data), size));
        auto copy = t->Instantiate();
        engine::Object::Destroy(copy);
    } catch (const engine::ui::TemplateError&) {
        if (engine->objectCount() != before) std::abort();  // a failed copy must create nothing
    }
    engine->Step(0.0);
    return 0;
}
