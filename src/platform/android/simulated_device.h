// The simulated Android device of a run: the Java device (device/) started
// in the embedded VM with the run's profile and data directory, its "device: "
// lines sent to the engine's log, and its clock moved with the game's by a
// small behaviour on the scene object "AndroidDevice" (survives scene loads).
// Each engine gets a device of its own on the first use of the platform.
#pragma once

namespace platform::android {

class SimulatedDevice {
public:
    // Starts the device for the current engine if it has none yet. Only the
    // engine's thread does this; on other threads (the UI thread, Java
    // callback threads) it does nothing, since the device is running by then.
    static void Ensure();
    // Starts the Java VM on a thread of its own and has the device's Java
    // side run the paths its first calls take, so that the first use (which
    // still configures the device, on the engine's thread) waits for little
    // or nothing. Any thread; nothing once the VM runs.
    static void StartEarly();
    // Runs what is due on the device's clock now and waits for it (tests).
    static void Settle();
    // The screen of the profile: width and height in pixels.
    static int ScreenWidth();
    static int ScreenHeight();
};

}  // namespace platform::android
