// Snapshots: the active canvases drawn to a PNG with Cairo, at the screen's
// size, for people to look at and for tests to read pixels of. Every active
// graphic's triangles are drawn with their vertex colours, in drawing order
// (canvas.h), each within its triangle, inside the masks above it
// (rect_mask.h), over an opaque black background; a textured graphic (text)
// draws its vertex colours through its texture's alpha, so a gradient label
// shows its gradient. With outlines, each object with a rectangle also gets
// its rectangle's outline and its name.
//
// A snapshot is taken in two steps: CaptureSnapshot copies what the picture
// needs out of the scene (main thread, cheap), and DrawSnapshot(scene) draws
// that copy on any thread while the game goes on; several scenes may be
// drawn at once on different threads.
#pragma once

#include <cstdint>
#include <memory>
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

// The drawing of one frame, owned and unchanging: the triangles in picture
// coordinates with their colours, copies of the textures they use, the
// outlines. Cheap to copy (shared).
class SnapshotScene {
public:
    struct Data;
    SnapshotScene() = default;
    explicit SnapshotScene(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    int width() const;
    int height() const;
    const Data* data() const { return data_.get(); }

private:
    std::shared_ptr<const Data> data_;
};

// Main thread: the active canvases as they are now.
SnapshotScene CaptureSnapshot(const SnapshotOptions& options = {});
// Any thread.
SnapshotImage DrawSnapshot(const SnapshotScene& scene);
// The picture as a PNG file's bytes; any thread. `compression` is zlib's
// level (0 to 9; 1 is quick, 6 is libpng's usual). False, with `error`
// set, when it cannot be encoded.
bool EncodeSnapshotPng(const SnapshotScene& scene, std::string* png, int compression, std::string* error);

// Capture and draw in one go (main thread).
SnapshotImage DrawSnapshot(const SnapshotOptions& options = {});
// Writes a PNG; on failure returns false and sets `error` (the run goes on).
bool WriteSnapshot(const std::string& path, const SnapshotOptions& options, std::string* error);

}  // namespace engine::ui
