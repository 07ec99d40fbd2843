/*
 * Copies the engine's objects into plain values and turns those into the JSON the page reads.
 * CaptureSceneTree walks the roots with Visit, which appends a node before its children, so they
 * can refer to it by index. The copy does not point into the engine, so SceneTreeJson can run on
 * another thread while the game goes on.
 */
#include "liveview/scene_tree.h"

#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/template_types.h"

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeindex>

namespace liveview {

namespace {

// The name the templates know comes first, then the demangled C++ name, then the raw type name if
// demangling fails.
std::string TypeName(const engine::Component& c) {
    const std::type_index type(typeid(c));
    if (const auto* known = engine::ui::TemplateTypes::Global().Find(type)) return known->name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // 23 is the length of the text searched for: game::(anonymous namespace)::Door becomes
    // game::Door.
    for (std::size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) name.erase(at, 23);
    return name;
}

void Visit(engine::GameObject& o, int parent, float screenHeight, std::size_t maxNodes, SceneTree& tree) {
    // Once the list is full, an object and everything below it are only counted. With maxNodes 2,
    // a root with three childless children lists the root and the first child, and omitted becomes
    // 2.
    if (tree.nodes.size() >= maxNodes) {
        ++tree.omitted;
        for (const auto& child : o.children())
            if (auto* c = child.get()) Visit(*c, -1, screenHeight, maxNodes, tree);
        return;
    }
    SceneNode node;
    node.id = o.GetInstanceID();
    node.parent = parent;
    node.name = o.name();
    node.activeSelf = o.activeSelf();
    node.activeInHierarchy = o.activeInHierarchy();
    for (const auto& c : o.GetComponents<engine::Component>())
        if (c) node.components.push_back(TypeName(*c));
    if (auto t = o.GetComponent<engine::ui::RectTransform>()) {
        node.hasRect = true;
        node.anchorMin = t->anchorMin;
        node.anchorMax = t->anchorMax;
        node.pivot = t->pivot;
        node.anchoredPosition = t->anchoredPosition;
        node.sizeDelta = t->sizeDelta;
        node.rotation = t->localRotation;
        node.scale = {t->localScale.x, t->localScale.y};
        engine::ui::Vector2 corners[4];
        t->GetWorldCorners(corners);
        // Turned to count y from the top: in a picture 600 high, 150 becomes 450.
        for (int i = 0; i < 4; ++i)
            node.corners[static_cast<std::size_t>(i)] = {corners[i].x, screenHeight - corners[i].y};
    }
    // The index this node is about to get. Unlike a pointer, it stays valid when the vector grows.
    const int index = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(std::move(node));
    for (const auto& child : o.children())
        if (auto* c = child.get()) Visit(*c, index, screenHeight, maxNodes, tree);
}

// Gives the JSON array [x, y].
nlohmann::json Pair(engine::ui::Vector2 v) { return {v.x, v.y}; }

}  // namespace

// The roots share one bound, so a large early root can use up the places of later ones. The
// corners fit the picture only if screenHeight is that picture's height.
SceneTree CaptureSceneTree(engine::Engine& engine, int screenHeight, std::size_t maxNodes) {
    SceneTree tree;
    tree.frame = engine.frameCount();
    for (const auto& root : engine.rootObjects())
        if (auto* o = root.get()) Visit(*o, -1, static_cast<float>(screenHeight), maxNodes, tree);
    return tree;
}

std::string SceneTreeJson(const SceneTree& tree) {
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& n : tree.nodes) {
        nlohmann::json j = {{"id", n.id},
                            {"parent", n.parent},
                            {"name", n.name},
                            {"active", n.activeSelf},
                            {"shown", n.activeInHierarchy},
                            {"components", n.components}};
        // An object without a rectangle gets no rect key, rather than one filled with defaults.
        if (n.hasRect)
            j["rect"] = {{"anchorMin", Pair(n.anchorMin)},
                         {"anchorMax", Pair(n.anchorMax)},
                         {"pivot", Pair(n.pivot)},
                         {"anchoredPosition", Pair(n.anchoredPosition)},
                         {"sizeDelta", Pair(n.sizeDelta)},
                         {"rotation", n.rotation},
                         {"scale", Pair(n.scale)},
                         {"corners", {Pair(n.corners[0]), Pair(n.corners[1]), Pair(n.corners[2]), Pair(n.corners[3])}}};
        nodes.push_back(std::move(j));
    }
    const nlohmann::json message = {{"t", "tree"}, {"frame", tree.frame}, {"omitted", tree.omitted}, {"nodes", nodes}};
    // Names come from scripts: bytes that are not UTF-8 become U+FFFD
    // instead of failing the whole tree.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace liveview
