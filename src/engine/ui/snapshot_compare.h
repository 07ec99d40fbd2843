// Comparing a snapshot with a golden picture, for snapshot tests: how many
// pixels differ by more than a tolerance, and a picture that shows where.
#pragma once

#include "engine/ui/snapshot.h"

#include <cstdint>
#include <optional>
#include <string>

namespace engine::ui {

// Reads a PNG as an RGBA picture; nullopt, with `error` set, when it cannot.
std::optional<SnapshotImage> ReadPng(const std::string& path, std::string* error);
// Writes an RGBA picture as a PNG; false, with `error` set, when it cannot.
bool WritePng(const SnapshotImage& image, const std::string& path, std::string* error);

struct SnapshotDifference {
    std::int64_t differing = 0;  // pixels beyond the tolerance (all of them when the sizes differ)
    std::int64_t total = 0;      // pixels of the larger picture
    bool sameSize = true;
    // The actual picture, faded to grey, with each differing pixel in red.
    SnapshotImage picture;
};

// A pixel differs when one of its red, green, blue and alpha channels is
// more than `tolerance` (0 to 255) away from the golden one.
SnapshotDifference CompareSnapshots(const SnapshotImage& actual, const SnapshotImage& golden, int tolerance);

}  // namespace engine::ui
