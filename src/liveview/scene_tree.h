// The scene as the live view's page lists it: every object with its active
// state, its components and its rectangle (with the corners in picture
// coordinates, for outlining it over the picture). Taken on the main thread
// as plain values; turned into JSON on any thread.
#pragma once

#include "engine/ui/math.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace liveview {

struct SceneNode {
    std::uint64_t id = 0;
    int parent = -1;  // index of the parent node, -1 for a root
    std::string name;
    bool activeSelf = true, activeInHierarchy = true;
    std::vector<std::string> components;  // script names where templates know them
    bool hasRect = false;
    engine::ui::Vector2 anchorMin, anchorMax, pivot, anchoredPosition, sizeDelta;
    float rotation = 0;
    engine::ui::Vector2 scale{1, 1};
    // Bottom-left, top-left, top-right, bottom-right, from the picture's
    // top-left corner.
    std::array<engine::ui::Vector2, 4> corners{};
};

struct SceneTree {
    std::int64_t frame = 0;
    std::vector<SceneNode> nodes;  // parents before their children
    std::size_t omitted = 0;       // objects past the bound, not listed
};

// Main thread: the engine's objects, roots in creation order, children in
// order, at most `maxNodes` of them.
SceneTree CaptureSceneTree(engine::Engine& engine, int screenHeight, std::size_t maxNodes);

// {"t": "tree", "frame": N, "omitted": N, "nodes": [...]}.
std::string SceneTreeJson(const SceneTree& tree);

}  // namespace liveview
