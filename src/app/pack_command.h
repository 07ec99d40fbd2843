// `virelune pack`: builds a script code archive from a folder of scripts, and
// lists the entries of an archive.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace app {

struct PackRequest {
    std::filesystem::path scriptsDir;               // every X/Y.lua under it is packed
    std::filesystem::path archive;                  // the zip file to write
    std::vector<std::filesystem::path> protoFiles;  // extra .proto files outside the folder
    bool checkSyntax = true;                        // compile each script once to catch syntax errors
    std::filesystem::path signKey;                  // Ed25519 private key (PEM) to sign with; empty: unsigned
    std::string contentVersion;                     // "<minor> <major>" to record under the signature; empty: none
};

// Name of a script's entry: "X/Y.lua" -> "Assets/LuaCode/X/Y.bytes".
std::string ScriptEntryName(const std::filesystem::path& relativeScript);

// Writes the archive: one entry per script, plus "proto.bytes" (a serialized
// FileDescriptorSet, imports included) when there is any .proto file. The
// archive is written beside the target and renamed over it only when complete.
// With a signing key, the signature entry is added before that, and the
// content version, when given, is recorded as the entry content.version.
// Returns 0, or 1 after writing a message per problem to `err`.
int Pack(const PackRequest& request, std::ostream& out, std::ostream& err);

// Checks a signed archive against an Ed25519 public key (PEM). Returns 0 with
// a line saying so when the signature holds, 1 with the reason when it does
// not (or the key cannot be read).
int VerifyArchive(const std::filesystem::path& archive, const std::filesystem::path& publicKey, std::ostream& out,
                  std::ostream& err);

// Prints one line per entry, "<size>  <name>", then a count. Returns 0, or 1
// with a message when the file cannot be read as a zip archive.
int ListArchive(const std::filesystem::path& archive, std::ostream& out, std::ostream& err);

}  // namespace app
