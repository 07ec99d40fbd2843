// The simulated Android device with the sign-in and purchase sections, and a
// recorder of callbacks that notes the thread each one came on.
#pragma once

#include "services/accounts/device_sections.h"

#include "../platform/android_fixture.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

class AccountsDevice : public AndroidDevice {
protected:
    void StartAccounts(const std::string& profileJson = "{}") { Start(profileJson, services::AccountDeviceSections()); }
    // No line of the log holds `secret`.
    bool NeverLogged(const std::string& secret) {
        for (const auto& line : log().entries())
            if (line.text.find(secret) != std::string::npos) return false;
        return true;
    }
    const std::thread::id game_ = std::this_thread::get_id();
};

}  // namespace support
