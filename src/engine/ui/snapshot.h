// Snapshots: the active canvases drawn to a PNG with Cairo, at the screen's
// size, for people to look at and for tests to read pixels of. Every active
// graphic's triangles are drawn with their vertex colours, in drawing order
// (canvas.h), each within its triangle, inside the masks above it
// (rect_mask.h), over an opaque black background; a textured graphic (text)
// draws its vertex colours through its texture's alpha, so a gradient label
// shows its gradient. With outlines, each object with a rectangle also gets
// its rectangle's outline and its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine::ui {

struct SnapshotOptions {
    bool outlines = false;
};

// An RGBA picture, rows top to bottom.
struct SnapshotImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // The pixel at (x, y) from the top-left corner, as 0xRRGGBBAA.
    std::uint32_t At(int x, int y) const;
};

SnapshotImage DrawSnapshot(const SnapshotOptions& options = {});
// Writes a PNG; on failure returns false and sets `error` (the run goes on).
bool WriteSnapshot(const std::string& path, const SnapshotOptions& options, std::string* error);

}  // namespace engine::ui
