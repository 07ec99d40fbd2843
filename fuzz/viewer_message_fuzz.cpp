// What a live view's page sends arrives from the browser, or from anything
// that connects. Any text must give either a message whose positions lie on
// the screen or a refusal with a reason, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "liveview/viewer_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = liveview::ParseViewerMessage(text, 1080, 1920);
    if (!parsed.message) {
        if (parsed.error.empty()) std::abort();
        return 0;
    }
    if (const auto* p = std::get_if<liveview::PointerMessage>(&*parsed.message))
        if (p->x < 0 || p->y < 0 || p->x > 1080 || p->y > 1920 || p->finger < 0 || p->finger > liveview::kMaxFinger)
            std::abort();
    if (const auto* s = std::get_if<liveview::ScrollMessage>(&*parsed.message))
        if (s->x < 0 || s->y < 0 || s->x > 1080 || s->y > 1920) std::abort();
    (void)liveview::ParseViewAddress(text);
    return 0;
}
