// The simulated Android device of a run: the Java device (device/) started
// in the embedded VM with the run's profile and data directory, its "device: "
// lines sent to the engine's log, and its clock moved with the game's by a
// small behaviour on the scene object "AndroidDevice" (survives scene loads).
//
// The platform code never calls this: it reaches the device only through the
// Java classes the device simulates, as it reaches a phone's. The host that
// makes an engine attaches the device to it (Attach), and the device readies
// itself before the first Java call of that engine, through the interop's
// host hooks: on a phone, Java is there first and nothing of this runs.
#pragma once

namespace platform::android {

class SimulatedDevice {
public:
    // The host made an engine (on its thread): the device is started for it
    // before the first Java call made there. Costs nothing until then; the
    // VM is not started for it.
    static void Attach();
    // Starts the device for the current engine if it has none yet (engine
    // thread only; other threads do nothing, the device runs by then).
    static void Ensure();
    // Runs what is due on the device's clock now and waits for it (tests).
    static void Settle();
};

}  // namespace platform::android
