// Full-screen movie playback, headless: the movie is not shown; the log says
// what would play and how ("movie: ..."), and the returned wait ends when the
// movie would have ended in game time: after the file's duration when it can
// be read (MP4 and QuickTime files), at once otherwise.
//
//   co_await engine::ui::Handheld::PlayFullScreenMovie("intro.mp4", {0, 0, 0, 1},
//       FullScreenMovieControlMode::Hidden, FullScreenMovieScalingMode::AspectFit);
#pragma once

#include "engine/task.h"
#include "engine/ui/math.h"

#include <optional>
#include <string>

namespace engine::ui {

enum class FullScreenMovieControlMode { Full = 0, Minimal = 1, CancelOnInput = 2, Hidden = 3 };
enum class FullScreenMovieScalingMode { None = 0, AspectFit = 1, AspectFill = 2, Fill = 3 };

class Handheld {
public:
    // A relative path is found under the packaged content directory.
    static engine::detail::WaitAwaiter PlayFullScreenMovie(const std::string& path, Color background,
                                                           FullScreenMovieControlMode controls,
                                                           FullScreenMovieScalingMode scaling);
};

// The duration of an MP4 or QuickTime file in seconds, from its movie
// header; empty when the file cannot be read as one.
std::optional<double> ReadMovieDuration(const std::string& path);

}  // namespace engine::ui
