/*
 * Loads text files by name from a resource folder and keeps one clipboard text for the whole
 * process. LoadText asks directory() for the folder, scans it for a matching stem and reads the
 * chosen file as raw bytes. The clipboard calls copy text in or out under a shared mutex.
 */
#include "engine/resources.h"

#include "engine/clipboard.h"
#include "engine/engine.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace engine {

namespace fs = std::filesystem;

std::string ExecutableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working directory stands in.
    if (ec) return fs::current_path(ec).string();
    return exe.parent_path().string();
}

std::string Resources::DefaultDirectory() { return (fs::path(ExecutableDirectory()) / "resources").string(); }

std::string Resources::directory() {
    Engine* e = Engine::Current();
    return e ? e->options().resourcesDir : DefaultDirectory();
}

std::optional<std::string> Resources::LoadText(const std::string& name) {
    // Matches ".." anywhere, so "a..b" is refused too.
    if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
    fs::path dir = fs::path(directory());
    fs::path wanted = dir / name;
    std::error_code ec;
    fs::path folder = wanted.parent_path();
    std::string stem = wanted.filename().string();
    // A resource is found by its name without extension; ".txt" wins over others.
    std::optional<fs::path> found;
    // A missing folder sets `ec`, which ends the loop without throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path& p = it->path();
        if (p.stem().string() != stem || !p.has_extension()) continue;
        // Directory order is unspecified, so ties go to the smallest path: "a.json" beats "a.md",
        // and "a.txt" beats both.
        if (!found || p.extension() == ".txt" || (found->extension() != ".txt" && p < *found)) found = p;
    }
    if (!found) return std::nullopt;
    std::ifstream in(*found, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {
std::mutex g_clipboard_mutex;
std::string& ClipboardText() {
    static std::string text;
    return text;
}
}  // namespace

void Clipboard::SetText(const std::string& text) {
    std::lock_guard lock(g_clipboard_mutex);
    ClipboardText() = text;
}

std::string Clipboard::GetText() {
    std::lock_guard lock(g_clipboard_mutex);
    return ClipboardText();
}

}  // namespace engine
