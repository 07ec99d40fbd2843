/*
 * Creates a uniquely named directory, fills it with plain files or zip archives, and deletes the
 * tree on destruction. Writers create missing parent directories and throw on the failures they
 * detect, while reading reports an unopenable file as an empty optional.
 */
#include "support/temp_dir.h"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/virelune-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// An absolute argument would replace the directory rather than extend it.
std::string TempDir::Path(std::string_view relative) const { return (path_ / relative).string(); }

std::string TempDir::WriteFile(std::string_view relative, std::string_view content) const {
    fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempDir::WriteZip(std::string_view relative,
                              const std::vector<std::pair<std::string, std::string>>& entries) const {
    fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    int code = 0;
    zip_t* zip = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) throw std::runtime_error("cannot create " + p.string());
    for (const auto& [name, content] : entries) {
        // The entries' bytes must live until zip_close; they do (caller's vector).
        zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // libzip takes ownership of the source only when the add succeeds, so a failed add
            // must free it here.
            if (src) zip_source_free(src);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name + " to " + p.string());
        }
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(zip);
        throw std::runtime_error("cannot write " + p.string());
    }
    return p.string();
}

// An empty file yields an empty string, not nullopt.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace support
