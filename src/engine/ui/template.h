// Scene templates: a tree of objects with their components, field values and
// references, written as JSON (usually an entry of an asset archive), from
// which the engine and scripts make independent copies. A live object can be
// copied the same way (Instantiate): it is read into a template first.
//
// The format, one object:
//
//   {"name": "Row", "id": "row", "active": true,
//    "components": [{"type": "engine.ui.RectTransform", "sizeDelta": [300, 80]},
//                   {"type": "engine.ui.Text", "text": "hello", "fontSize": 24}],
//    "children": [{...}, {"template": "Assets/UI/Icon.json", "name": "Icon"}]}
//
// Every object has a RectTransform; its entry, when present, sets its fields.
// Field values: numbers, booleans, texts, [x, y] / [x, y, z] vectors,
// [r, g, b, a] colours (0 to 1; 0 to 255 for the byte colours), lists of
// vectors, enumerations by number or name, {"ref": "id"} for an object of the
// same template (or that object's component of the field's type), and
// {"template": "entry"} for a template of the same archive. A child written
// as {"template": ...} is a copy of that template.
//
// A template with malformed JSON, an unknown component or field, a value of
// the wrong kind, a reference to no object or a template that contains
// itself fails with TemplateError, whose message names the template and the
// place ("Assets/UI/List.json: children[0].components[1].fontSize: ..."), and
// creates nothing. Copies are made inactive, filled, then activated, so
// behaviours wake with their fields set.
#pragma once

#include "engine/game_object.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
class AssetArchive;
}

namespace engine::ui {

class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Template : public std::enable_shared_from_this<Template> {
public:
    // Finds another template by entry name (nested copies, template fields).
    using Loader = std::function<std::shared_ptr<Template>(const std::string& entry)>;

    // Parses the text; throws TemplateError for malformed JSON or a document
    // that is not an object. Field checks happen when a copy is made.
    static std::shared_ptr<Template> Parse(std::string name, const std::string& json, Loader loader = {});
    // Reads the entry of an archive; templates it names come from the same
    // archive (each read once per loader).
    static std::shared_ptr<Template> Load(const std::shared_ptr<AssetArchive>& archive, const std::string& entry);
    // Reads a live object's tree. References to objects outside it stay
    // references to those objects; components no template knows are left
    // out with a warning.
    static std::shared_ptr<Template> Capture(GameObject& root);

    const std::string& name() const { return name_; }
    const nlohmann::json& document() const { return document_; }

    // A new copy, under `parent` (null: at the root), keeping the template's
    // own rectangle values. Throws TemplateError and creates nothing when the
    // template is at fault.
    Handle<GameObject> Instantiate(const Handle<GameObject>& parent = {}) const;

    // Not for callers: what a captured template refers to outside itself.
    std::vector<Handle<GameObject>> externalObjects;
    std::vector<std::shared_ptr<Template>> externalTemplates;
    std::shared_ptr<Template> Find(const std::string& entry) const;

private:
    Template() = default;
    std::string name_;
    nlohmann::json document_;
    Loader loader_;
};

// A copy of a live object and its children, as a new root object (or under
// `parent`, keeping its place on screen when worldPositionStays).
Handle<GameObject> Instantiate(GameObject& original, const Handle<GameObject>& parent = {},
                               bool worldPositionStays = true);

}  // namespace engine::ui
