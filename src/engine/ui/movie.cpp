/*
 * Finds out how long a movie file runs and turns that into a wait. PlayFullScreenMovie resolves
 * the path, asks ReadMovieDuration for the length, logs the request and returns a wait of that
 * many seconds. The length comes from FindDuration, which hops from box to box through the file's
 * headers without reading the media data. A failure on the way becomes an empty optional, and the
 * wait then gets zero seconds.
 */
#include "engine/ui/movie.h"

#include "engine/application.h"
#include "engine/log.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace engine::ui {

namespace {

// A value outside the enumerators, such as one cast from an integer, falls through the switch to
// "?".
const char* ControlName(FullScreenMovieControlMode m) {
    switch (m) {
        case FullScreenMovieControlMode::Full:
            return "Full";
        case FullScreenMovieControlMode::Minimal:
            return "Minimal";
        case FullScreenMovieControlMode::CancelOnInput:
            return "CancelOnInput";
        case FullScreenMovieControlMode::Hidden:
            return "Hidden";
    }
    return "?";
}
const char* ScalingName(FullScreenMovieScalingMode m) {
    switch (m) {
        case FullScreenMovieScalingMode::None:
            return "None";
        case FullScreenMovieScalingMode::AspectFit:
            return "AspectFit";
        case FullScreenMovieScalingMode::AspectFill:
            return "AspectFill";
        case FullScreenMovieScalingMode::Fill:
            return "Fill";
    }
    return "?";
}

// Reads a big-endian number: the bytes 00 00 02 58 give 600. At the end of the file it returns 0
// and leaves the stream failed, so callers test the stream to tell this from a stored zero. It
// also serves to skip bytes when the result is ignored.
std::uint64_t ReadBig(std::istream& in, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int c = in.get();
        if (c == EOF) return 0;
        v = (v << 8) | static_cast<std::uint8_t>(c);
    }
    return v;
}

// Walks boxes in [begin, end) looking for moov/mvhd.
std::optional<double> FindDuration(std::istream& in, std::uint64_t begin, std::uint64_t end, int depth) {
    std::uint64_t at = begin;
    // A box needs at least 8 bytes for its size and type, so a shorter tail ends the walk. The
    // depth limit bounds the recursion for moov boxes nested in one another.
    while (at + 8 <= end && depth < 4) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        std::uint64_t size = ReadBig(in, 4);
        const std::uint64_t type = ReadBig(in, 4);
        std::uint64_t header = 8;
        if (!in) return std::nullopt;
        // The size field counts the header too. A 1 means that the real size follows in 8 more
        // bytes, and a 0 means that the box runs to the end of the enclosing range.
        if (size == 1) {
            size = ReadBig(in, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size below the header would stall the walk or move it into the middle of a header, and
        // one past the end would leave the enclosing box.
        if (size < header || at + size > end) return std::nullopt;
        // The first moov decides: if it holds no usable mvhd, the boxes after it are not searched.
        if (type == 0x6d6f6f76) return FindDuration(in, at + header, at + size, depth + 1);  // moov
        if (type == 0x6d766864) {                                                            // mvhd
            const int version = in.get();
            ReadBig(in, 3);
            std::uint64_t timescale = 0, duration = 0;
            // Version 1 stores its two timestamps and the duration in 8 bytes each, other versions
            // in 4, so the bytes to skip before the timescale differ.
            if (version == 1) {
                ReadBig(in, 16);
                timescale = ReadBig(in, 4);
                duration = ReadBig(in, 8);
            } else {
                ReadBig(in, 8);
                timescale = ReadBig(in, 4);
                duration = ReadBig(in, 4);
            }
            if (!in || timescale == 0) return std::nullopt;
            // The timescale is in units per second: a duration of 3000 at 600 gives 5.0 seconds.
            return static_cast<double>(duration) / static_cast<double>(timescale);
        }
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> ReadMovieDuration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    // The error_code overload reports failure without throwing; the size becomes the outer bound
    // of the box walk.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return FindDuration(in, 0, size, 0);
}

engine::detail::WaitAwaiter Handheld::PlayFullScreenMovie(const std::string& path, Color background,
                                                          FullScreenMovieControlMode controls,
                                                          FullScreenMovieScalingMode scaling) {
    std::filesystem::path file(path);
    if (file.is_relative()) file = std::filesystem::path(Application::streamingAssetsPath()) / file;
    const auto duration = ReadMovieDuration(file.string());
    LogFormat(LogLevel::Info, "movie: {0} ({1}) background ({2}, {3}, {4}, {5}) controls {6} scaling {7}", path,
              duration ? fmt::format("{:.3f} s", *duration) : std::string("length unknown"), background.r, background.g,
              background.b, background.a, ControlName(controls), ScalingName(scaling));
    return WaitForSeconds(duration.value_or(0.0));
}

}  // namespace engine::ui
