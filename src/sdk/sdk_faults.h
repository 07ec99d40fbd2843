// Faults the device profile asks of the SDK stand-ins, the way it asks them
// of the simulated Android device: a key of its "throws" section names the
// stand-in's interface and method ("sdk.AdMediation.ShowRewardedVideo"), its
// value the exception the call then throws, so the game's failure paths
// around an SDK can be reached from a script.
#pragma once

#include "engine/device_profile.h"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sdk {

// What a faulted call throws. what() reads as a Java exception's text does:
// "java.lang.IllegalStateException: simulated by the device profile
// (sdk.AdMediation.ShowRewardedVideo)".
class SdkFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The faults of one interface ("AdMediation"), read once from a profile.
class SdkFaults {
public:
    SdkFaults() = default;
    SdkFaults(const engine::DeviceProfile& profile, std::string_view interfaceName);
    // Throws SdkFault when the profile faults `method`. Any thread.
    void Check(std::string_view method) const;

private:
    std::map<std::string, std::string, std::less<>> faults_;  // full key to exception
    std::string prefix_;
};

// Every key the stand-ins take ("sdk.<interface>.<method>"), for the
// profile's check of its "throws" section.
std::vector<std::string> SdkFaultKeys();

}  // namespace sdk
