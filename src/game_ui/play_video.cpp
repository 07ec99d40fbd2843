/*
 * Creates an object for one movie and runs playback as a task, which waits for the movie and then
 * for the end of the frame before it calls back.
 */
#include "game_ui/play_video.h"

#include "engine/log.h"
#include "engine/ui/movie.h"
#include "util/helper.h"

#include <ctime>

namespace {
std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The time takes 8 characters and a terminator, so 16 bytes hold it.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}
}  // namespace

engine::Handle<PlayVideo> PlayVideo::Play(const std::string& name, Action<> act) {
    auto object = engine::GameObject::Create("New Game Object");
    auto video = object->AddComponent<PlayVideo>();
    // Both fields are filled after the component is attached; they must be set before Start runs,
    // because PlayMovie reads them.
    video->videoName = name;
    video->onPlayEnd = std::move(act);
    return video;
}

engine::Task PlayVideo::PlayMovie() {
    engine::Log(engine::LogLevel::Info, "PlayMovie.Start : " + LocalClock());
    co_await engine::ui::Handheld::PlayFullScreenMovie(videoName, {0, 0, 0, 1},
                                                       engine::ui::FullScreenMovieControlMode::Hidden,
                                                       engine::ui::FullScreenMovieScalingMode::AspectFit);
    co_await engine::EndOfFrame();
    engine::Log(engine::LogLevel::Info, "PlayMovie.End : " + LocalClock());
    Util::Helper::InvokeAction(onPlayEnd);
}
