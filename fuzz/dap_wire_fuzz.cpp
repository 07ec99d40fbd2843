// The debugger's framing reads whatever a client sends. Any bytes, cut into
// pieces at any places, must give whole messages or broken framing, never a
// crash, and the same messages however they were cut.
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/dap_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t piece = 1 + data[0] % 17;
    std::vector<std::string> whole, cut;
    debugger::DapReader once, pieces;
    once.Feed(bytes);
    while (auto body = once.Next()) whole.push_back(*body);
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        pieces.Feed(std::string_view(bytes).substr(i, piece));
        while (auto body = pieces.Next()) cut.push_back(*body);
    }
    if (whole != cut || once.broken() != pieces.broken()) __builtin_trap();
    return 0;
}
