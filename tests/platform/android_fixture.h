// A test engine whose simulated Android device runs a given profile, with
// the dispatcher started, the VM's JNI checking on (a VM warning fails the
// test) and AndroidHelper as a new process finds it.
#pragma once

#include "engine/device_profile.h"
#include "interop/jvm.h"
#include "network/loom.h"
#include "platform/android/android_helper.h"
#include "platform/android/simulated_device.h"
#include "platform/device_sections.h"
#include "sdk/sdk_faults.h"
#include "support/engine_steps.h"

#include "../interop/interop_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

// `extra`: the sections of services above the platform that the test uses.
inline std::shared_ptr<const engine::DeviceProfile> Profile(const std::string& json,
                                                            std::vector<engine::DeviceProfileSection> extra = {}) {
    auto sections = platform::AndroidDeviceSections(sdk::SdkFaultKeys());
    for (auto& s : extra) sections.push_back(std::move(s));
    for (auto& s : platform::IosDeviceSections()) sections.push_back(std::move(s));
    return std::make_shared<const engine::DeviceProfile>(
        engine::DeviceProfile::FromJson(nlohmann::json::parse(json), sections, "test.json"));
}

class AndroidDevice : public CheckedVm {
protected:
    // Starts the engine on `profileJson` (the default device for "{}").
    // `adjust`: further engine options (the command line's --screen, say).
    void Start(const std::string& profileJson = "{}", std::vector<engine::DeviceProfileSection> extra = {},
               std::function<void(engine::EngineOptions&)> adjust = {}) {
        auto profile = Profile(profileJson, std::move(extra));
        engine_.reset();
        engine_ = std::make_unique<TestEngine>([profile, adjust](engine::EngineOptions& o) {
            o.device = profile;
            if (adjust) adjust(o);
        });
        Loom::Initialize();
        AndroidHelper::ResetForNewProcess();
    }
    // A new process on the same directories and profile.
    void Restart() {
        engine_->Restart();
        Loom::Initialize();
        AndroidHelper::ResetForNewProcess();
    }
    void TearDown() override {
        CheckedVm::TearDown();
        engine_.reset();
    }
    // Lets the device's clock pass `seconds` of game time, frame by frame.
    void Pass(double seconds) {
        const int frames = static_cast<int>(seconds * 60.0) + 2;
        engine_->StepFrames(frames);
    }
    engine::LogCapture& log() { return engine_->log(); }
    bool Logged(std::string_view text) { return log().Has(engine::LogLevel::Info, text); }
    bool LoggedPart(std::string_view text) { return log().Contains(engine::LogLevel::Info, text); }

    std::unique_ptr<TestEngine> engine_;
};

}  // namespace support
