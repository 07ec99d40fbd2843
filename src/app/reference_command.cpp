/*
 * Builds the whole reference in memory, then sends it to the stream or a file and turns the
 * stream's state into the exit status.
 */
#include "app/reference_command.h"

#include <fstream>
#include <ostream>

#include "script/bridge/reference.h"

namespace app {

std::string ReferenceText() { return script::GenerateReference(); }

int WriteReference(const std::string& path, std::ostream& out, std::ostream& err) {
    const std::string text = ReferenceText();
    if (path.empty()) {
        out << text;
        return out ? 0 : 1;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so the single check below catches a failed open, write or flush.
    file.close();
    if (!file) {
        err << "virelune reference: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

}  // namespace app
