// Making copies from templates, in two passes: the whole tree (nested
// templates included) is checked first, so a fault anywhere creates nothing;
// then the objects are made inactive, their components added and filled,
// and the copy is activated.
#include "engine/ui/template.h"

#include "engine/asset_archive.h"
#include "engine/edit_distance.h"
#include "engine/log.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/template_types.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace engine::ui {

namespace {

using json = nlohmann::json;
using IdTypes = std::map<std::string, std::vector<std::string>>;

// How deep objects may nest in one copy, nested templates included. Every
// pass over a tree recurses and names each node by its whole path, so a
// hostile depth would cost stack and memory with its square; no screen
// comes near this.
constexpr int kMaxObjectDepth = 256;
// The JSON of one template: two levels an object ("children", its list),
// and room for the values of its fields.
constexpr int kMaxJsonDepth = 2 * kMaxObjectDepth + 32;

// An empty path stands for the root of the template, and its part of the message is then left out.
[[noreturn]] void Fail(const Template& t, const std::string& path, const std::string& problem) {
    throw TemplateError(t.name() + ": " + (path.empty() ? "" : path + ": ") + problem);
}

// Keys are joined with a dot and parts that begin with a bracket directly, which gives places such
// as children[0].components[1].fontSize.
std::string Join(const std::string& path, const std::string& part) {
    return path.empty() ? part : part.front() == '[' ? path + part : path + "." + part;
}

// " (did you mean \"x\"?)" for the known name nearest to `name`, when one is
// near enough to be a slip; then the known names.
std::string Suggest(const std::string& name, const std::vector<std::string>& known, const char* kind) {
    std::string best;
    // One more than the largest distance accepted, as the test below is strict. A name of 12
    // letters allows max(2, 4) = 4 slips, one of 5 letters allows 2. On a tie the earlier known
    // name stays.
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const auto& k : known)
        if (const std::size_t d = engine::EditDistance(name, k, engine::LetterCase::Ignored); d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    std::string out = best.empty() ? "" : " (did you mean \"" + best + "\"?)";
    std::string list;
    for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
    return out + "; " + kind + (list.empty() ? std::string(": none") : ": " + list);
}

// An unknown key is an error and not skipped, so a misspelt one cannot silently lose its value.
void CheckKeys(const Template& t, const json& node, const std::string& path, std::initializer_list<const char*> keys) {
    if (!node.is_object()) Fail(t, path, "expected an object, got " + detail::KindOf(node));
    for (auto it = node.begin(); it != node.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known)
            Fail(t, Join(path, it.key()),
                 "unknown key" + Suggest(it.key(), std::vector<std::string>(keys.begin(), keys.end()), "the keys"));
    }
}

// Gathers each id of one template with the component types on its object. This runs before
// CheckNode, so a components or children value of the wrong shape is passed over here and left for
// CheckNode to report with its place.
void CollectIds(const Template& t, const json& node, const std::string& path, IdTypes& ids) {
    if (!node.is_object()) Fail(t, path, "expected an object, got " + detail::KindOf(node));
    if (node.contains("template")) return;  // a nested copy has ids of its own
    if (auto id = node.find("id"); id != node.end()) {
        if (!id->is_string()) Fail(t, Join(path, "id"), "expected a text, got " + detail::KindOf(*id));
        auto& types = ids[id->get<std::string>()];
        if (!types.empty() && types.front() == "#taken")
            Fail(t, Join(path, "id"), "the id " + id->dump() + " is used twice");
        // The object gets a RectTransform even without an entry for one, so a reference to it has
        // to pass. The mark in front tells a used id from the empty list that the map lookup
        // creates; CheckTree takes it off before the types are used.
        types = {"#taken", "engine.ui.RectTransform"};
        if (auto cs = node.find("components"); cs != node.end() && cs->is_array())
            for (const auto& c : *cs)
                if (c.is_object() && c.contains("type") && c["type"].is_string()) types.push_back(c["type"]);
    }
    if (auto children = node.find("children"); children != node.end() && children->is_array())
        for (std::size_t i = 0; i < children->size(); ++i)
            CollectIds(t, (*children)[i], Join(path, "children[" + std::to_string(i) + "]"), ids);
}

// CheckNode and CheckTree call each other, because a nested template is checked as a tree with its
// own ids.
void CheckTree(const Template& t, std::vector<const Template*>& stack, int depth);

// Checks one object and, through recursion, what lies below it. The first fault throws, which
// abandons the whole check, so the stack needs no unwinding on that way out.
void CheckNode(const Template& t, const json& node, const std::string& path, const TemplateCheck& check,
               std::vector<const Template*>& stack, int depth) {
    // The root counts as level 1, so 256 levels pass and the next one fails. The depth is passed
    // by value, so siblings do not add up.
    if (++depth > kMaxObjectDepth)
        Fail(t, path, "objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
    if (node.contains("template")) {
        // A nested copy may only override the name and the active flag; its components and
        // children come from the other template.
        CheckKeys(t, node, path, {"template", "name", "active"});
        if (!node["template"].is_string()) Fail(t, Join(path, "template"), "expected a text");
        if (node.contains("name") && !node["name"].is_string()) Fail(t, Join(path, "name"), "expected a text");
        if (node.contains("active") && !node["active"].is_boolean())
            Fail(t, Join(path, "active"), "expected true or false");
        const std::string entry = node["template"];
        std::shared_ptr<Template> nested;
        try {
            nested = t.Find(entry);
        } catch (const TemplateError& e) {
            // A fault while loading the nested template is reported at the place that names it,
            // with the inner message kept behind.
            Fail(t, Join(path, "template"), e.what());
        }
        if (!nested) Fail(t, Join(path, "template"), "no template " + entry);
        // Only the templates open above this node are compared, by name. Two icons side by side
        // are fine, while a list inside a row inside the same list would recurse without end.
        for (const Template* open : stack)
            if (open->name() == nested->name())
                Fail(t, Join(path, "template"), "the template " + entry + " contains itself");
        // The nested root takes this node's place and does not sit below it, so the level added
        // above is given back. A node at level 3 passes 2, and the nested root counts itself as 3
        // again.
        CheckTree(*nested, stack, depth - 1);
        return;
    }
    CheckKeys(t, node, path, {"name", "id", "active", "components", "children"});
    if (node.contains("name") && !node["name"].is_string()) Fail(t, Join(path, "name"), "expected a text");
    if (node.contains("active") && !node["active"].is_boolean())
        Fail(t, Join(path, "active"), "expected true or false");
    if (auto cs = node.find("components"); cs != node.end()) {
        if (!cs->is_array()) Fail(t, Join(path, "components"), "expected a list");
        std::set<std::string> seenRect;
        for (std::size_t i = 0; i < cs->size(); ++i) {
            const std::string where = Join(path, "components[" + std::to_string(i) + "]");
            const json& c = (*cs)[i];
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
                Fail(t, where, "expected an object with a \"type\"");
            const std::string typeName = c["type"];
            const TemplateComponentType* type = TemplateTypes::Global().Find(typeName);
            if (!type)
                Fail(t, Join(where, "type"),
                     "unknown component " + typeName +
                         Suggest(typeName, TemplateTypes::Global().Names(), "the components templates know"));
            for (auto it = c.begin(); it != c.end(); ++it) {
                if (it.key() == "type") continue;
                const TemplateField* field = type->Field(it.key());
                if (!field) {
                    std::vector<std::string> names;
                    for (const auto& f : type->fields) names.push_back(f.name);
                    Fail(t, Join(where, it.key()),
                         "unknown field of " + typeName + Suggest(it.key(), names, "its fields"));
                }
                // An empty text from a field's check means the value is good; otherwise the text
                // becomes the message at that field.
                if (auto e = field->check(it.value(), check); !e.empty()) Fail(t, Join(where, it.key()), e);
            }
        }
    }
    if (auto children = node.find("children"); children != node.end()) {
        if (!children->is_array()) Fail(t, Join(path, "children"), "expected a list");
        for (std::size_t i = 0; i < children->size(); ++i)
            CheckNode(t, (*children)[i], Join(path, "children[" + std::to_string(i) + "]"), check, stack, depth);
    }
}

// Checks one template as a scope of its own. The ids of the whole tree are collected first, so a
// reference may name an object that comes later in the document.
void CheckTree(const Template& t, std::vector<const Template*>& stack, int depth) {
    stack.push_back(&t);
    IdTypes ids;
    CollectIds(t, t.document(), "", ids);
    for (auto& [id, types] : ids) types.erase(types.begin());  // the "#taken" mark
    // The check context only points at the local id map, so it must not be kept beyond this call.
    CheckNode(t, t.document(), "", TemplateCheck{&ids, &t}, stack, depth);
    stack.pop_back();
}

// The second pass; everything was checked.
struct Builder {
    // A component that exists but has no field values yet, with what Fill needs for it. The entry
    // points into the document of its source, so that template has to outlive the filling.
    struct Pending {
        Component* component;
        const TemplateComponentType* type;
        const json* entry;
        const Template* source;
        const std::map<std::string, GameObject*>* ids;
    };
    std::vector<Pending> pending;
    // One id map for each tree, so the same id in two nested copies leads to two objects. The maps
    // are held by pointer because pending entries point at them, and growing this vector must not
    // move them.
    std::vector<std::unique_ptr<std::map<std::string, GameObject*>>> scopes;
    // Nested templates stay alive while their entries are read.
    std::vector<std::shared_ptr<Template>> nested;

    GameObject& Tree(const Template& t, const Handle<GameObject>& parent) {
        scopes.push_back(std::make_unique<std::map<std::string, GameObject*>>());
        auto* ids = scopes.back().get();
        return Node(t, t.document(), parent, *ids);
    }

    // Creates the object, its components and then its children, but sets no component fields: a
    // reference may lead to an object that is not there yet.
    GameObject& Node(const Template& t, const json& node, const Handle<GameObject>& parent,
                     std::map<std::string, GameObject*>& ids) {
        if (node.contains("template")) {
            nested.push_back(t.Find(node["template"]));
            // The recursion may grow the vector, but the reference is to the template itself,
            // which does not move.
            GameObject& copy = Tree(*nested.back(), parent);
            // Set after the nested tree is built, so these values replace the ones its own root
            // gave.
            if (node.contains("name")) copy.SetName(node["name"]);
            if (node.contains("active")) copy.SetActive(node["active"].get<bool>());
            return copy;
        }
        auto object = GameObject::Create(node.value("name", std::string("GameObject")));
        GameObject& o = *object;
        // Made inactive before anything is attached, so nothing wakes early.
        if (!parent) o.SetActive(false);
        else o.SetParent(parent);
        // A child can take its flag at once, since the inactive root above holds it back. The
        // root's own flag waits for Instantiate.
        if (parent) o.SetActive(node.value("active", true));
        // The result is dropped: the call is here so that an object with no RectTransform entry
        // has one too.
        RectTransform::Of(o);
        if (auto id = node.find("id"); id != node.end()) ids[*id] = &o;
        if (auto cs = node.find("components"); cs != node.end())
            for (const auto& c : *cs) {
                // Not tested for null, as the first pass has already found this type.
                const auto* type = TemplateTypes::Global().Find(c["type"].get<std::string>());
                pending.push_back({&type->add(o), type, &c, &t, &ids});
            }
        if (auto children = node.find("children"); children != node.end())
            for (const auto& child : *children) Node(t, child, object, ids);
        return o;
    }

    // Runs once the whole tree exists, so references resolve forwards, backwards and to siblings.
    // Components are filled in the order they were added, a parent's before its children's. The
    // JSON library keeps keys sorted, so the fields of one component are applied in alphabetical
    // order and not as written.
    void Fill() {
        for (const auto& p : pending) {
            const TemplateApply apply{p.ids, p.source};
            for (auto it = p.entry->begin(); it != p.entry->end(); ++it)
                if (it.key() != "type") p.type->Field(it.key())->apply(*p.component, it.value(), apply);
        }
    }
};

}  // namespace

namespace {

// The JSON library's message without its "[json.exception.…] " tag.
std::string WithoutTag(const std::string& what) {
    if (what.starts_with("[json.exception."))
        if (const auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
    return what;
}

// "line 3, column 14: malformed JSON: what was wrong", counted from the
// byte the parser stopped at.
std::string SyntaxError(const std::string& text, const json::parse_error& e) {
    // The parser counts bytes from 1 and gives 0 when it has no position. The result is the number
    // of bytes before the fault, held within the text because the fault may lie at its end.
    const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;  // a character, not a UTF-8 continuation byte
        }
    }
    // The library's own position is cut off below, since the one counted above is in characters
    // and would otherwise stand beside a second.
    std::string detail = WithoutTag(e.what());
    // "parse error at line 3, column 14: syntax error while parsing ..."
    if (const auto colon = detail.find(": "); detail.starts_with("parse error") && colon != std::string::npos)
        detail = detail.substr(colon + 2);
    // "syntax error while parsing object key - invalid literal; last read: ..."
    if (constexpr std::string_view lead = "syntax error while parsing "; detail.starts_with(lead)) {
        // The example above ends up as "in object key: invalid literal; last read: ...".
        detail = detail.substr(lead.size());
        if (const auto dash = detail.find(" - "); dash != std::string::npos)
            detail = "in " + detail.substr(0, dash) + ": " + detail.substr(dash + 3);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": malformed JSON " + detail;
}

}  // namespace

std::shared_ptr<Template> Template::Parse(std::string name, const std::string& text, Loader loader) {
    // The constructor is private, which rules out make_shared. A shared owner is needed from the
    // start, because Find calls shared_from_this.
    std::shared_ptr<Template> t(new Template());
    t->name_ = std::move(name);
    t->loader_ = std::move(loader);
    try {
        // The depth is refused while parsing, before a deep document is built.
        t->document_ = json::parse(text, [&](int depth, json::parse_event_t, json&) {
            // TemplateError is no exception of the JSON library, so it passes both handlers below
            // with its message intact.
            if (depth > kMaxJsonDepth)
                throw TemplateError(t->name_ + ": nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            return true;
        });
    } catch (const json::parse_error& e) {
        // The more specific type has to be caught first; it alone carries the byte from which line
        // and column are counted.
        throw TemplateError(t->name_ + ": " + SyntaxError(text, e));
    } catch (const json::exception& e) {
        // A number no double holds (3.3e333).
        throw TemplateError(t->name_ + ": malformed JSON: " + WithoutTag(e.what()));
    }
    if (!t->document_.is_object())
        throw TemplateError(t->name_ + ": expected an object at the top, got " + detail::KindOf(t->document_));
    return t;
}

// Builds a loader that reads further entries of the same archive on demand. Only the named entry
// is parsed here; nested ones are read when a check or a copy asks for them.
std::shared_ptr<Template> Template::Load(const std::shared_ptr<AssetArchive>& archive, const std::string& entry) {
    if (!archive || !archive->isLoaded()) throw TemplateError(entry + ": the archive is not loaded");
    // Templates named by others are read once per loader; the cache holds
    // them weakly, as the templates hold the loader.
    auto cache = std::make_shared<std::map<std::string, std::weak_ptr<Template>>>();
    auto loader = std::make_shared<Loader>();
    // Ownership runs one way: templates hold the loader, and the loader holds the archive and the
    // cache. The loader's link to itself is weak like the cache, since a strong one would be a
    // cycle that keeps the archive open for good.
    std::weak_ptr<Loader> weakLoader = loader;
    *loader = [archive, cache, weakLoader](const std::string& name) -> std::shared_ptr<Template> {
        // A template that has died since leaves an expired entry behind; it is then read again and
        // the entry replaced.
        if (auto it = cache->find(name); it != cache->end())
            if (auto t = it->second.lock()) return t;
        auto asset = archive->LoadAsset(name);
        // A missing entry is null and not an error here, so that the caller can report the place
        // that named it.
        if (!asset) return nullptr;
        auto self = weakLoader.lock();
        Loader next;
        // Each template read this way holds the loader strongly, so it can still find others after
        // the first template is gone.
        if (self) next = [self](const std::string& n) { return (*self)(n); };
        auto t = Parse(name, asset->text(), std::move(next));
        (*cache)[name] = t;
        return t;
    };
    // The loader itself lives as long as some template that uses it.
    Loader keep = [loader](const std::string& name) { return (*loader)(name); };
    // The first entry bypasses the loader, because no other template names it and a missing one
    // must throw. It still goes into the cache, so templates that name it back get this same
    // object.
    auto asset = archive->LoadAsset(entry);
    if (!asset) throw TemplateError(entry + ": no such entry in " + archive->name());
    auto t = Parse(entry, asset->text(), keep);
    (*cache)[entry] = t;
    return t;
}

// The template's own name is answered without the loader, so one that contains itself is
// recognised even when it has no loader. Null means that nothing can be found under the entry.
std::shared_ptr<Template> Template::Find(const std::string& entry) const {
    if (entry == name_) return std::const_pointer_cast<Template>(shared_from_this());
    return loader_ ? loader_(entry) : nullptr;
}

Handle<GameObject> Template::Instantiate(const Handle<GameObject>& parent) const {
    std::vector<const Template*> stack;
    // Must come before the builder, which looks up types, fields and ids without testing the
    // results.
    CheckTree(*this, stack, 0);
    Builder builder;
    // Built without a parent even when one was given: that is what makes the root inactive. Under
    // an active parent the objects could wake before their fields are set.
    GameObject& root = builder.Tree(*this, {});
    builder.Fill();
    if (parent) root.SetParent(parent);
    // The last step, after filling and attaching, so behaviours find their values and their parent
    // in place. A root marked inactive stays asleep.
    root.SetActive(document_.value("active", true));
    return root.handle();
}

// ---- copies of live objects ---------------------------------------------------

namespace {

// Numbers the tree depth first: the root is "#0", its first child "#1", that child's own child
// "#2", and the root's second child comes after them. The number is the size of the map before the
// insertion, so it cannot repeat.
void NumberObjects(const GameObject& o, std::unordered_map<const GameObject*, std::string>& ids) {
    ids.emplace(&o, "#" + std::to_string(ids.size()));
    for (const auto& c : o.children())
        if (c) NumberObjects(*c, ids);
}

// Writes a live object in the same format as a written template, so a copy goes through the same
// check and the same builder. The ids must be complete before the first call, as a field may refer
// to an object further on in the tree.
json CaptureNode(const GameObject& o, TemplateCapture& cap) {
    json node = {{"name", o.name()}, {"id", cap.ids->at(&o)}, {"active", o.activeSelf()}};
    json components = json::array();
    for (const auto& c : o.GetComponents<Component>()) {
        // Looked up by the dynamic type of the component, not by the base class through which it
        // is listed.
        const TemplateComponentType* type = TemplateTypes::Global().Find(std::type_index(typeid(*c.get())));
        if (!type) {
            LogFormat(LogLevel::Warning, "copy of {0}: a component of a kind templates do not know is left out",
                      o.name());
            continue;
        }
        json entry = {{"type", type->name}};
        for (const auto& f : type->fields) entry[f.name] = f.capture(*c, cap);
        components.push_back(std::move(entry));
    }
    node["components"] = std::move(components);
    json children = json::array();
    for (const auto& c : o.children())
        if (c) children.push_back(CaptureNode(*c, cap));
    node["children"] = std::move(children);
    return node;
}

}  // namespace

std::shared_ptr<Template> Template::Capture(GameObject& root) {
    std::shared_ptr<Template> t(new Template());
    t->name_ = "copy of " + root.name();
    std::unordered_map<const GameObject*, std::string> ids;
    NumberObjects(root, ids);
    // Field captures add to the external lists of this template while the document is being built,
    // so the document's indexes fit this template alone.
    TemplateCapture cap{&ids, t.get()};
    t->document_ = CaptureNode(root, cap);
    return t;
}

Handle<GameObject> Instantiate(GameObject& original, const Handle<GameObject>& parent, bool worldPositionStays) {
    // The captured tree is checked like a written one, so a live tree nested deeper than the limit
    // throws TemplateError.
    const auto t = Template::Capture(original);
    // The captured rectangle values are relative to the original's parent, so the copy starts
    // under that same parent. It is activated within this call, so its behaviours can wake before
    // the new name and the final parent are set.
    Handle<GameObject> copy = t->Instantiate(original.parent());
    copy->SetName(original.name() + "(Clone)");
    // The copy sits where the original does; then it moves under the parent.
    RectTransform::Of(*copy)->SetParent(parent, worldPositionStays);
    return copy;
}

// ---- value helpers -------------------------------------------------------------

namespace detail {

std::string KindOf(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a text";
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        default:
            // Signed, unsigned and floating numbers are separate kinds in the library and meet
            // here; the value is shown to help find it in the document.
            return j.is_number() ? "the number " + j.dump() : j.dump();
    }
}

// Field numbers are read as floats: a larger one has no value to become.
bool FitsFloat(const json& j) {
    // Integers need no test: the largest 64-bit one is about 1.8e19, far below the float limit of
    // about 3.4e38.
    return !j.is_number_float() || std::abs(j.get<double>()) <= std::numeric_limits<float>::max();
}

std::string NumberError(const json& j) {
    // The kind has to be tested first, because FitsFloat lets anything through that is not a
    // floating number.
    if (!j.is_number()) return "expected a number, got " + KindOf(j);
    if (!FitsFloat(j)) return "expected a number a float holds, got " + j.dump();
    return {};
}

std::string VectorError(const json& j, std::size_t n) {
    // Lengths other than 2 and 3 are described as a colour, so n is expected to be 2, 3 or 4.
    const std::string want = n == 2 ? "[x, y]" : n == 3 ? "[x, y, z]" : "[r, g, b, a]";
    if (!j.is_array() || j.size() != n) return "expected " + want + ", got " + KindOf(j);
    for (const auto& e : j)
        if (!e.is_number() || !FitsFloat(e)) return "expected " + want + " of numbers, got " + j.dump();
    return {};
}

// On success, types points to the component types of the object referred to, or is null for a null
// or external reference, where there is no list to match. The pointer leads into the id map of the
// running check.
std::string CheckRef(const json& j, const TemplateCheck& c, const std::vector<std::string>** types) {
    *types = nullptr;
    if (j.is_null()) return {};
    // Only unsigned numbers pass, so a negative index fails before the conversion. With two
    // external objects, 0 and 1 are accepted. Parse leaves the list empty, so a freshly parsed
    // template gets the ordinary message for this form.
    if (j.is_object() && j.size() == 1 && j.contains("external") && j["external"].is_number_unsigned() &&
        j["external"].get<std::size_t>() < c.source->externalObjects.size())
        return {};
    if (!j.is_object() || j.size() != 1 || !j.contains("ref") || !j["ref"].is_string())
        return "expected {\"ref\": \"id\"} or null, got " + j.dump();
    const auto it = c.ids->find(j["ref"].get<std::string>());
    if (it == c.ids->end()) return "no object with the id " + j["ref"].dump() + " in this template";
    *types = &it->second;
    return {};
}

// Expects a value that CheckRef has accepted: the form is told by its key alone, and an unknown id
// or index would throw from at().
GameObject* ReadRef(const json& j, const TemplateApply& a) {
    if (j.is_null()) return nullptr;
    if (j.contains("external")) return a.source->externalObjects.at(j["external"].get<std::size_t>()).get();
    return a.ids->at(j["ref"].get<std::string>());
}

json WriteRef(GameObject* o, TemplateCapture& c) {
    if (!o) return nullptr;
    // The doubled braces make a JSON object with one key; a single pair would become a list of
    // two.
    if (auto it = c.ids->find(o); it != c.ids->end()) return {{"ref", it->second}};
    // An object outside the tree has no id, so its handle is stored and its index written: the
    // first gives {"external": 0}. An object referred to twice is stored twice.
    c.target->externalObjects.push_back(o->handle());
    return {{"external", c.target->externalObjects.size() - 1}};
}

}  // namespace detail

std::string TemplateValue<std::shared_ptr<Template>>::Check(const json& j, const TemplateCheck& c) {
    if (j.is_null()) return {};
    if (j.is_object() && j.size() == 1 && j.contains("external") && j["external"].is_number_unsigned() &&
        j["external"].get<std::size_t>() < c.source->externalTemplates.size())
        return {};
    if (!j.is_object() || j.size() != 1 || !j.contains("template") || !j["template"].is_string())
        return "expected {\"template\": \"entry\"} or null, got " + j.dump();
    try {
        // The named template is looked up now, so a missing or malformed one fails before anything
        // is created. Its own fields are checked only when it is copied in turn.
        if (!c.source->Find(j["template"])) return "no template " + j["template"].get<std::string>();
    } catch (const TemplateError& e) {
        return e.what();
    }
    return {};
}

std::shared_ptr<Template> TemplateValue<std::shared_ptr<Template>>::Read(const json& j, const TemplateApply& a) {
    if (j.is_null()) return nullptr;
    if (j.contains("external")) return a.source->externalTemplates.at(j["external"].get<std::size_t>());
    // Looked up a second time, since the check did not keep what it found. The field's shared
    // pointer now keeps the template alive.
    return a.source->Find(j["template"]);
}

json TemplateValue<std::shared_ptr<Template>>::Write(const std::shared_ptr<Template>& v, TemplateCapture& c) {
    if (!v) return nullptr;
    // Stored as the object itself and not by entry name, because a captured template has no loader
    // that could find the name again.
    c.target->externalTemplates.push_back(v);
    return {{"external", c.target->externalTemplates.size() - 1}};
}

}  // namespace engine::ui
