// `virelune reference`: the script author's reference of every class the
// scripts reach under "CS", generated from the registrations.
#pragma once

#include <iosfwd>
#include <string>

namespace app {

// The whole reference document (Markdown).
std::string ReferenceText();

// Writes the reference to `path`, or to `out` when `path` is empty.
// Returns the exit status.
int WriteReference(const std::string& path, std::ostream& out, std::ostream& err);

// A luacheck configuration for game scripts: the global CS with every class
// and its static members, the hotfix stage's globals (hotfix with the
// members of HotfixMethod, hotfixAppName) and the main stage's (hotfixParam,
// GetProtoFile, and MainValue, which LuaMain sets).
std::string LuacheckConfigText();
int WriteLuacheckConfig(const std::string& path, std::ostream& err);

}  // namespace app
