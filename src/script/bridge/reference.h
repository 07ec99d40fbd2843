// The script author's reference of every host class under "CS", written as
// Markdown from the registrations themselves, so it cannot drift from what
// the scripts can call.
#pragma once

#include <string>
#include <string_view>

namespace script {

class Registry;

// Every class of `registry` (sorted by full name) with its members: kind,
// name, signature and doc text. Deterministic: same registrations, same text.
std::string GenerateReference(const Registry& registry);

// The same for Registry::Global().
std::string GenerateReference();

// For a luacheck configuration (a Lua table constructor, `indent` spaces
// deep): the fields of the global CS, every class at its dotted name with
// its static members (a static property a script may set is writable).
std::string LuacheckCsFields(const Registry& registry, int indent);
// The fields of an object of the class `fullName`: its methods and
// properties, inherited ones included. Empty when there is no such class.
std::string LuacheckObjectFields(const Registry& registry, std::string_view fullName, int indent);

}  // namespace script
