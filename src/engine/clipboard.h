// The clipboard: in-process text (a headless host has no system clipboard).
// Safe from any thread.
#pragma once

#include <string>

namespace engine {

class Clipboard {
public:
    static void SetText(const std::string& text);
    static std::string GetText();
};

}  // namespace engine
