// Key input as behaviours read it, for the current Engine. Keys are injected
// (Engine::PressKey, the command's "back" event): on a headless host nothing
// else presses them. Main thread only.
#pragma once

namespace engine {

enum class KeyCode {
    None,
    Escape,  // the back key of a phone
    Return,
    Space,
    Backspace,
    Tab,
    Menu,
    UpArrow,
    DownArrow,
    LeftArrow,
    RightArrow,
};

class Input {
public:
    // The key went down in this frame.
    static bool GetKeyDown(KeyCode key);
    // The key is held in this frame.
    static bool GetKey(KeyCode key);
    // The key went up in this frame.
    static bool GetKeyUp(KeyCode key);
};

}  // namespace engine
