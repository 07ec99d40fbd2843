// Packing a script folder into a code archive. Scripts are stored as they are;
// .proto files are compiled here with libprotoc, the way
// `protoc --include_imports --descriptor_set_out` would, so packing needs no
// external tool. Entries carry a fixed time stamp and are written in sorted
// order, so the same folder always gives the same archive bytes.
#include "app/pack_command.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <lua.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <system_error>

#include "script/code_signature.h"

namespace fs = std::filesystem;
namespace pb = google::protobuf;

namespace app {
namespace {

constexpr std::time_t kEntryTime = 946684800;  // 2000-01-01 00:00:00 UTC
// All .proto files end up in this single entry. It lacks the "Assets/LuaCode/" prefix that
// ScriptEntryName gives, so no script can take its name.
constexpr const char* kProtoEntry = "proto.bytes";

// Sets `bytes` only on success, and writes the message itself, so callers only have to note the
// failure and go on.
bool ReadFile(const fs::path& path, std::string& bytes, std::ostream& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "virelune pack: cannot read " << path.string() << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::ostringstream buffer;
    // Copying from an empty file inserts nothing and sets failbit on `buffer`, not on `in`. Only
    // `in` is tested, so an empty script counts as read and gives an empty string.
    buffer << in.rdbuf();
    if (in.bad()) {
        err << "virelune pack: cannot read " << path.string() << "\n";
        return false;
    }
    bytes = std::move(buffer).str();
    return true;
}

// Hidden files and folders (".git", editor lock files) are not content.
bool IsHidden(const fs::path& relative) {
    // Every component is tested, so "a/.git/x" is hidden by its middle part. The path must be
    // relative to the scripts folder, or a dotted folder above it would hide everything.
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (!name.empty() && name[0] == '.' && name != "." && name != "..") return true;
    }
    return false;
}

// Compiles the chunk in a fresh Lua state that is closed on return, so one script cannot affect
// the check of the next. Loading does not run the script.
bool CheckLuaSyntax(const std::string& chunkName, const std::string& code, std::ostream& err) {
    std::unique_ptr<lua_State, decltype(&lua_close)> L(luaL_newstate(), &lua_close);
    if (!L) {
        err << "virelune pack: out of memory\n";
        return false;
    }
    // The leading "@" tells Lua that the chunk name is a file name, so a message starts like
    // "X/Y.lua:3:" instead of quoting the source.
    const std::string name = "@" + chunkName;
    if (luaL_loadbufferx(L.get(), code.data(), code.size(), name.c_str(), nullptr) != LUA_OK) {
        const char* message = lua_tostring(L.get(), -1);
        err << "virelune pack: " << (message ? message : "cannot compile " + chunkName) << "\n";
        return false;
    }
    return true;
}

// Prints what the proto importer reports and counts the errors. CompileProtos uses the count to
// tell whether a failed import has already been explained; warnings are printed but do not fail
// the pack.
class CollectErrors : public pb::compiler::MultiFileErrorCollector {
public:
    explicit CollectErrors(std::ostream& err) : err_(err) {}
    void AddError(const std::string& file, int line, int column, const std::string& message) override {
        Write(file, line, column, message, "");
        ++errors;
    }
    void AddWarning(const std::string& file, int line, int column, const std::string& message) override {
        Write(file, line, column, message, "warning: ");
    }
    int errors = 0;

private:
    void Write(const std::string& file, int line, int column, const std::string& message, const char* kind) {
        err_ << "virelune pack: " << file;
        if (line >= 0) err_ << ":" << line + 1 << ":" << column + 1;
        err_ << ": " << kind << message << "\n";
    }
    std::ostream& err_;
};

// Dependencies first, each file once: the order protoc writes with
// --include_imports, which lets a reader build its pool front to back.
void AddWithImports(const pb::FileDescriptor* file, std::set<const pb::FileDescriptor*>& seen,
                    pb::FileDescriptorSet& set) {
    // If a.proto imports b.proto and both are asked for, the call for a adds b and then a, and the
    // later call for b returns here.
    if (!seen.insert(file).second) return;
    for (int i = 0; i < file->dependency_count(); ++i) AddWithImports(file->dependency(i), seen, set);
    file->CopyTo(set.add_file());
}

// Maps the folders into one import tree, gives each file the name an import statement would use,
// imports them all and serializes the descriptors with their dependencies. `found` must lie under
// `root`; `descriptorSet` is of use only when this returns true.
bool CompileProtos(const fs::path& root, const std::vector<fs::path>& found, const std::vector<fs::path>& named,
                   std::string& descriptorSet, std::ostream& err) {
    pb::compiler::DiskSourceTree tree;
    // Earlier mappings win, so the scripts folder is searched before the folders of the named
    // files, and the well-known types come last.
    tree.MapPath("", root.string());
    // For /x/extra.proto this maps /x, so the file can be imported as "extra.proto" and its
    // neighbours can be imported as well.
    for (const auto& file : named) tree.MapPath("", file.parent_path().string());
#ifdef VIRELUNE_PROTOBUF_INCLUDE_DIR
    // The well-known types ("google/protobuf/timestamp.proto"), as protoc finds them.
    const fs::path wellKnown = fs::path(VIRELUNE_PROTOBUF_INCLUDE_DIR) / "google" / "protobuf";
    std::error_code ec;
    if (fs::is_directory(wellKnown, ec)) tree.MapPath("google/protobuf", wellKnown.string());
#endif

    std::vector<std::string> virtualNames;
    // The name must match what other files write in their import lines, with forward slashes: the
    // same file loaded under two names would define its messages twice.
    for (const auto& file : found) virtualNames.push_back(file.lexically_relative(root).generic_string());
    for (const auto& file : named) {
        std::string virtualName, shadow;
        // A file is shadowed when an earlier mapping holds the same virtual name. With
        // common.proto in the scripts folder and /x/common.proto named, an import would read the
        // first, so the pack stops rather than compile the wrong file.
        switch (tree.DiskFileToVirtualFile(file.string(), &virtualName, &shadow)) {
            case pb::compiler::DiskSourceTree::SUCCESS:
                virtualNames.push_back(virtualName);
                break;
            case pb::compiler::DiskSourceTree::SHADOWED:
                err << "virelune pack: " << file.string() << " is shadowed by " << shadow << " (both are imported as \""
                    << virtualName << "\")\n";
                return false;
            default:
                err << "virelune pack: cannot read " << file.string() << "\n";
                return false;
        }
    }
    // Sorting makes the result independent of the order in which files were named, and then lets
    // unique drop a file that was named twice.
    std::sort(virtualNames.begin(), virtualNames.end());
    virtualNames.erase(std::unique(virtualNames.begin(), virtualNames.end()), virtualNames.end());

    CollectErrors errors(err);
    // The importer's pool owns every descriptor it returns, so it has to stay alive until
    // AddWithImports has copied them into the set.
    pb::compiler::Importer importer(&tree, &errors);
    std::vector<const pb::FileDescriptor*> files;
    for (const auto& name : virtualNames) {
        const pb::FileDescriptor* file = importer.Import(name);
        if (file == nullptr) {
            // Adds a message only when the collector printed none, so a failure is never silent.
            if (errors.errors == 0) err << "virelune pack: cannot compile " << name << "\n";
            return false;
        }
        files.push_back(file);
    }
    if (errors.errors > 0) return false;

    pb::FileDescriptorSet set;
    std::set<const pb::FileDescriptor*> seen;
    for (const auto* file : files) AddWithImports(file, seen, set);
    if (!set.SerializeToString(&descriptorSet)) {
        err << "virelune pack: cannot serialize the proto descriptors\n";
        return false;
    }
    return true;
}

// Frees the handle without writing. An early return in WriteZip therefore drops the pending
// entries, and for an archive opened to be read this is a plain close.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Builds the archive in a partial file, signs it there if `signer` is not null, and renames it
// over the target last. A failure before the rename leaves an existing target as it was.
bool WriteZip(const fs::path& target, const std::map<std::string, std::string>& entries, const script::CodeKey* signer,
              std::ostream& err) {
    std::error_code ec;
    // An error here is not reported on its own; creating or writing the partial file then fails
    // and gives the message.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // "out.zip" is built as "out.zip.partial" in the same folder, which keeps the final rename
    // within one file system.
    const fs::path partial = target.string() + ".partial";
    // ZIP_EXCL refuses an existing file, so one left by an interrupted pack has to go first.
    fs::remove(partial, ec);

    int code = 0;
    zip_t* raw = zip_open(partial.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (raw == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        err << "virelune pack: cannot create " << target.string() << ": " << zip_error_strerror(&error) << "\n";
        zip_error_fini(&error);
        return false;
    }
    std::unique_ptr<zip_t, ZipCloser> zip(raw);
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it.
        zip_source_t* source = zip_source_buffer(zip.get(), bytes.data(), bytes.size(), 0);
        zip_int64_t index = source ? zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it still
            // belongs to this function.
            if (source) zip_source_free(source);
            err << "virelune pack: cannot add " << name << ": " << zip_strerror(zip.get()) << "\n";
            return false;
        }
        zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), kEntryTime, 0);
    }
    // zip_close writes the file; the entries' buffers must live until then.
    if (zip_close(zip.get()) != 0) {
        err << "virelune pack: cannot write " << target.string() << ": " << zip_strerror(zip.get()) << "\n";
        fs::remove(partial, ec);
        return false;
    }
    zip.release();
    // Signing takes a path, so the file must already be closed and on disk. Doing it before the
    // rename keeps an unsigned archive from ever standing at the target when a signature was asked
    // for.
    if (signer) {
        try {
            script::SignCodeArchiveFile(partial, *signer);
        } catch (const std::exception& e) {
            err << "virelune pack: cannot sign " << target.string() << ": " << e.what() << "\n";
            fs::remove(partial, ec);
            return false;
        }
    }
    fs::rename(partial, target, ec);
    if (ec) {
        // The message is taken from `ec` before the remove below overwrites it.
        err << "virelune pack: cannot write " << target.string() << ": " << ec.message() << "\n";
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string ScriptEntryName(const fs::path& relativeScript) {
    fs::path module = relativeScript;
    // Only the last extension goes: "a/b.c.lua" becomes "Assets/LuaCode/a/b.c.bytes".
    module.replace_extension();
    return "Assets/LuaCode/" + module.generic_string() + ".bytes";
}

// Checks the arguments and loads the key, then gathers files, compiles and writes. Problems with
// single files are collected in `ok`, so one run reports all the bad scripts before it stops.
int Pack(const PackRequest& request, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!fs::is_directory(request.scriptsDir, ec)) {
        err << "virelune pack: " << request.scriptsDir.string() << " is not a folder\n";
        return 1;
    }
    // Both paths are made canonical because they are compared with walked paths below;
    // "./scripts/../scripts" would otherwise not match. The weak form also accepts a target that
    // does not exist yet.
    const fs::path root = fs::weakly_canonical(fs::absolute(request.scriptsDir));
    const fs::path target = fs::weakly_canonical(fs::absolute(request.archive));

    // A version is worth recording only where the signature vouches for it.
    if (!request.contentVersion.empty()) {
        if (request.signKey.empty()) {
            err << "virelune pack: --content-version needs --sign: an unsigned version proves nothing\n";
            return 1;
        }
        if (!script::ParseContentVersion(request.contentVersion)) {
            err << "virelune pack: --content-version '" << request.contentVersion
                << "' is no content version (expected \"<minor> <major>\", each 1 or more)\n";
            return 1;
        }
    }
    // The key first: a pack that cannot be signed should not compile anything.
    std::optional<script::CodeKey> signer;
    if (!request.signKey.empty()) {
        try {
            signer = script::CodeKey::PrivateFromFile(request.signKey);
        } catch (const std::invalid_argument& e) {
            err << "virelune pack: cannot sign with " << request.signKey.string() << ": " << e.what() << "\n";
            return 1;
        }
    }

    std::vector<fs::path> scripts, protos;
    fs::recursive_directory_iterator it(root, ec), end;
    // An error in opening the folder or in stepping to the next entry ends the loop and is
    // reported after it, so a partly walked folder is not packed.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        if (IsHidden(relative)) {
            // Without this the walk would go through all of a ".git" folder only to skip each file
            // in it.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // The target may lie inside the scripts folder, and an archive from an earlier pack must
        // not become input of this one.
        if (!it->is_regular_file(ec) || it->path() == target) continue;
        const fs::path extension = it->path().extension();
        // The comparison is exact, so "A.LUA" is passed over like any other file type, without a
        // message.
        if (extension == ".lua") scripts.push_back(it->path());
        else if (extension == ".proto") protos.push_back(it->path());
    }
    if (ec) {
        err << "virelune pack: cannot walk " << root.string() << ": " << ec.message() << "\n";
        return 1;
    }

    std::vector<fs::path> named;
    bool ok = true;
    for (const auto& file : request.protoFiles) {
        if (!fs::is_regular_file(file, ec)) {
            err << "virelune pack: " << file.string() << " is not a file\n";
            ok = false;
            continue;
        }
        const fs::path absolute = fs::weakly_canonical(fs::absolute(file));
        // A file inside the folder is packed anyway; naming it again changes nothing.
        if (std::find(protos.begin(), protos.end(), absolute) == protos.end()) named.push_back(absolute);
    }
    if (!ok) return 1;
    // Named .proto files alone are enough, which gives an archive without scripts.
    if (scripts.empty() && protos.empty() && named.empty()) {
        err << "virelune pack: no .lua or .proto files under " << root.string() << "\n";
        return 1;
    }
    // The walk's order depends on the file system. Sorting here keeps messages in a steady order;
    // the order in the archive comes from the map below.
    std::sort(scripts.begin(), scripts.end());
    std::sort(protos.begin(), protos.end());

    std::map<std::string, std::string> entries;
    for (const auto& script : scripts) {
        const fs::path relative = script.lexically_relative(root);
        std::string code;
        if (!ReadFile(script, code, err)) {
            ok = false;
            continue;
        }
        if (request.checkSyntax && !CheckLuaSyntax(relative.generic_string(), code, err)) {
            ok = false;
            continue;
        }
        // Every path here ends in ".lua", so two different scripts cannot map to the same entry
        // name.
        entries[ScriptEntryName(relative)] = std::move(code);
    }
    if (!ok) return 1;

    if (!protos.empty() || !named.empty()) {
        std::string descriptorSet;
        if (!CompileProtos(root, protos, named, descriptorSet, err)) return 1;
        entries[kProtoEntry] = std::move(descriptorSet);
    }

    std::string versionNote;
    if (const auto version = script::ParseContentVersion(request.contentVersion)) {
        // Stores the text of the parsed version, not the string from the request.
        entries[std::string(script::kCodeVersionEntry)] = version->Text() + "\n";
        versionNote = ", content version " + version->Text();
    }

    if (!WriteZip(target, entries, signer ? &*signer : nullptr, err)) return 1;
    out << "virelune pack: wrote " << request.archive.string() << " (" << scripts.size() << " scripts"
        << (entries.count(kProtoEntry) ? ", proto.bytes" : "") << (signer ? ", signed" : "") << versionNote << ")\n";
    return 0;
}

int VerifyArchive(const fs::path& archive, const fs::path& publicKey, std::ostream& out, std::ostream& err) {
    std::optional<script::CodeKey> key;
    try {
        key = script::CodeKey::PublicFromFile(publicKey);
    } catch (const std::invalid_argument& e) {
        err << "virelune pack: cannot use the key " << publicKey.string() << ": " << e.what() << "\n";
        return 1;
    }
    script::CodeCheck check;
    try {
        check = script::VerifyCodeArchive(script::ReadWholeFile(archive), *key);
    } catch (const std::exception& e) {
        // An error in reading or checking the archive goes out through the same message as a
        // signature that does not hold.
        check.reason = e.what();
    }
    if (!check.ok) {
        err << "virelune pack: " << archive.string() << ": " << check.reason << "\n";
        return 1;
    }
    out << "virelune pack: " << archive.string() << ": signature good (" << check.entries << " entries"
        << (check.contentVersion ? ", content version " + check.contentVersion->Text() : std::string()) << ")\n";
    return 0;
}

int ListArchive(const fs::path& archive, std::ostream& out, std::ostream& err) {
    int code = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks on opening, so a damaged archive may
    // be refused here instead of being listed. The signature is not looked at.
    zip_t* raw = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (raw == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        err << "virelune pack: cannot read " << archive.string() << " as a zip archive: " << zip_error_strerror(&error)
            << "\n";
        zip_error_fini(&error);
        return 1;
    }
    std::unique_ptr<zip_t, ZipCloser> zip(raw);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            err << "virelune pack: " << archive.string() << ": entry " << i << ": " << zip_strerror(zip.get()) << "\n";
            return 1;
        }
        // The size is the uncompressed one, so the total can differ from the archive's size on
        // disk. The width applies to the number alone: 1234 gets six spaces before it.
        out << std::setw(10) << stat.size << "  " << stat.name << "\n";
        total += stat.size;
    }
    out << count << (count == 1 ? " entry, " : " entries, ") << total << " bytes\n";
    return 0;
}

}  // namespace app
