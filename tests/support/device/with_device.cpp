// The simulated device comes in with each test engine, and starts (with the
// VM) only if the engine's code calls Java.
#include "platform/android/simulated_device.h"

namespace support {

void AttachTestDevice() { platform::android::SimulatedDevice::Attach(); }

}  // namespace support
