// An engine for a benchmark's scene: its log kept off the console, its data
// and cache in a folder of its own under the temporary directory, which goes
// with the engine. Declare it before the handles into its scene, so they are
// released first.
#pragma once

#include "engine/engine.h"
#include "engine/log.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace harness {

class ScratchEngine {
public:
    explicit ScratchEngine(const std::string& name, engine::EngineOptions options = {})
        : dir_(std::filesystem::temp_directory_path() / name) {
        engine::SetConsoleLogEnabled(false);
        options.dataDir = (dir_ / "data").string();
        options.cacheDir = (dir_ / "cache").string();
        engine_ = std::make_unique<engine::Engine>(options);
    }
    ~ScratchEngine() {
        engine_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScratchEngine(const ScratchEngine&) = delete;
    ScratchEngine& operator=(const ScratchEngine&) = delete;

    engine::Engine* operator->() const { return engine_.get(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<engine::Engine> engine_;
};

}  // namespace harness
