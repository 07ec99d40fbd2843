/*
 * Turns the host's own registrations into two texts for script authors, a Markdown reference and a
 * luacheck configuration, so neither needs a hand-kept class list. Each text is built whole in
 * memory before anything is written. The reference joins the script classes with a section on
 * scene template components, and goes to a stream when no path is given; otherwise both texts go
 * through the same file writer, whose 0 or 1 becomes the exit status.
 */
#include "app/reference_command.h"

#include <fstream>
#include <ostream>

#include "engine/ui/template_types.h"
#include "script/bridge/reference.h"
#include "script/bridge/registration.h"

namespace app {

namespace {

// The components a scene template may hold, with the fields a template
// entry may set (docs/ui.md explains the format).
std::string TemplateComponents() {
    const auto& types = engine::ui::TemplateTypes::Global();
    std::string out =
        "\n# Template components\n\n"
        "The components a scene template may list, by the name its `\"type\"` takes, with the fields an entry may "
        "set (field names are letter for letter, case included; an unknown one is refused with the nearest "
        "suggested). See [ui.md](ui.md) for the format.\n";
    for (const auto& name : types.Names()) {
        // Only names the same table has just listed are looked up, so the result is used directly.
        const auto* type = types.Find(name);
        out += "\n## " + name + "\n\n";
        if (type->fields.empty()) {
            out += "No fields.\n";
            continue;
        }
        out += "| Field | Takes |\n| --- | --- |\n";
        for (const auto& f : type->fields) out += "| `" + f.name + "` | " + f.kind + " |\n";
    }
    return out;
}

int WriteFile(const std::string& path, const std::string& text, std::ostream& err) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Buffered text may reach the disk only on closing, so the state is tested afterwards; a
    // failed open shows in the same test.
    file.close();
    if (!file) {
        err << "virelune reference: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

std::string ReferenceText() { return script::GenerateReference() + TemplateComponents(); }

int WriteReference(const std::string& path, std::ostream& out, std::ostream& err) {
    const std::string text = ReferenceText();
    if (path.empty()) {
        out << text;
        // The stream's state after the write decides the status, so output that could not be
        // written gives 1.
        return out ? 0 : 1;
    }
    return WriteFile(path, text, err);
}

std::string LuacheckConfigText() {
    const auto& registry = script::Registry::Global();
    // The generated pieces are spliced in after each "fields = {" and closed by the literal that
    // follows, so the braces on both sides must stay balanced for the result to load as Lua.
    return "-- luacheck configuration for Virelune game scripts, written by `virelune reference --luacheck`\n"
           "-- from the host's own registrations: run `luacheck --config FILE SCRIPTS_DIR`.\n"
           "std = \"lua54\"\n"
           "max_line_length = false\n"
           "self = false  -- a method need not use its self (MainValue:OnDisable)\n"
           "-- What the stages take from the scripts: the hotfix manager the hotfix\n"
           "-- stage ticks, and the MainValue LuaMain sets, which gets every event.\n"
           "globals = { \"hotfixManager\", \"MainValue\" }\n"
           "read_globals = {\n"
           "    -- The hotfix stage's.\n"
           "    hotfix = { fields = {\n" +
           script::LuacheckObjectFields(registry, "HotfixMethod", 8) +
           "    } },\n"
           "    hotfixAppName = {},\n"
           "    -- The main stage's.\n"
           "    hotfixParam = { other_fields = true },\n"
           "    GetProtoFile = {},\n"
           "    -- Every host class, at its full name.\n"
           "    CS = { fields = {\n" +
           script::LuacheckCsFields(registry, 8) +
           "    } },\n"
           "}\n";
}

int WriteLuacheckConfig(const std::string& path, std::ostream& err) {
    return WriteFile(path, LuacheckConfigText(), err);
}

}  // namespace app
