// A behaviour that writes every hook it receives into a shared trace, as
// "<name>.<Hook>", for tests of the frame order.
#pragma once

#include "engine/behaviour.h"

#include <string>
#include <vector>

namespace enginetest {

using Trace = std::vector<std::string>;

// Turns the hooks an engine behaviour receives into strings in a trace shared by several
// recorders, so a test can compare the order across objects in one vector. Each hook override goes
// through Add, which puts the tag in front: tag "a" and Start give "a.Start". The three per-frame
// hooks can be muted, which keeps a trace short when a test steps many frames.
class Recorder : public engine::Behaviour {
public:
    Recorder(Trace& trace, std::string tag, bool recordFrames = true)
        : trace_(trace), tag_(std::move(tag)), recordFrames_(recordFrames) {}

    void Awake() override { Add("Awake"); }
    void Start() override { Add("Start"); }
    void Update() override {
        if (recordFrames_) Add("Update");
    }
    void LateUpdate() override {
        if (recordFrames_) Add("LateUpdate");
    }
    void FixedUpdate() override {
        if (recordFrames_) Add("FixedUpdate");
    }
    void OnEnable() override { Add("OnEnable"); }
    void OnDisable() override { Add("OnDisable"); }
    void OnDestroy() override { Add("OnDestroy"); }
    void Reset() override { Add("Reset"); }
    void OnApplicationPause(bool paused) override { Add(paused ? "Pause(true)" : "Pause(false)"); }
    void OnApplicationQuit() override { Add("Quit"); }

    void Add(const std::string& what) { trace_.push_back(tag_ + "." + what); }

private:
    // Held by reference, so the trace must outlive the recorder, including its OnDisable and
    // OnDestroy hooks.
    Trace& trace_;
    std::string tag_;
    bool recordFrames_;
};

}  // namespace enginetest
