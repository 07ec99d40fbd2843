// Where an SDK stand-in is found: the one a test installed, else a default
// made for the current engine (from its device profile and data directory)
// and made again when another engine becomes current. Safe from any thread.
#pragma once

#include "engine/engine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sdk {

template <typename Sdk>
class SdkSlot {
public:
    using Factory = std::function<std::shared_ptr<Sdk>(engine::Engine&)>;
    explicit SdkSlot(Factory factory) : factory_(std::move(factory)) {}

    std::shared_ptr<Sdk> Get() {
        std::lock_guard lock(mutex_);
        if (installed_) return installed_;
        engine::Engine* current = engine::Engine::Current();
        if (!current) {
            // Late callers (an SDK thread after the run ended) keep the last one.
            if (made_) return made_;
            throw std::logic_error("no engine: the SDK stand-ins need one");
        }
        // An engine made where a gone one was is told apart by its options.
        const auto& o = current->options();
        if (!made_ || madeFor_ != current || madeDevice_ != o.device || madeData_ != o.dataDir) {
            made_ = factory_(*current);
            madeFor_ = current;
            madeDevice_ = o.device;
            madeData_ = o.dataDir;
        }
        return made_;
    }

    void Install(std::shared_ptr<Sdk> sdk) {
        std::lock_guard lock(mutex_);
        installed_ = std::move(sdk);
    }
    // Forgets the default as well (a test that wants a fresh device).
    void Reset() {
        std::lock_guard lock(mutex_);
        installed_.reset();
        made_.reset();
        madeFor_ = nullptr;
    }

private:
    Factory factory_;
    std::mutex mutex_;
    std::shared_ptr<Sdk> installed_;
    std::shared_ptr<Sdk> made_;
    engine::Engine* madeFor_ = nullptr;
    std::shared_ptr<const engine::DeviceProfile> madeDevice_;
    std::string madeData_;
};

}  // namespace sdk
