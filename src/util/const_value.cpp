#include "util/const_value.h"

#include <atomic>

namespace Game::Type {
namespace {
// Atomic because the flag is process-wide and may be read off the main thread.
std::atomic<bool> simulateMode{false};
}  // namespace

bool ConstValue::IsSimulateMode() { return simulateMode.load(std::memory_order_relaxed); }

void ConstValue::Init() { simulateMode.store(true, std::memory_order_relaxed); }

}  // namespace Game::Type
