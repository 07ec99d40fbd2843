// PlayVideo: plays a full-screen movie (headless: engine/ui/movie.h) when it
// starts, logs the start and end times, then calls onPlayEnd.
#pragma once

#include "base/action.h"
#include "engine/behaviour.h"
#include "engine/task.h"

#include <string>

class PlayVideo : public engine::Behaviour {
public:
    Action<> onPlayEnd;
    std::string videoName;

    // A new, empty object with a PlayVideo set to play `name`; playback
    // starts when the engine starts the behaviour. The object stays.
    static engine::Handle<PlayVideo> Play(const std::string& name, Action<> act);

    void Start() override { StartTask(PlayMovie()); }

private:
    engine::Task PlayMovie();
};
