// The process-wide simulate-mode flag, false at start and set by the boot
// sequence's first step.
#pragma once

namespace Game::Type {

class ConstValue {
public:
    static bool IsSimulateMode();
    static void Init();
};

}  // namespace Game::Type
