// The script author's reference of every host class under "CS", written as
// Markdown from the registrations themselves, so it cannot drift from what
// the scripts can call.
#pragma once

#include <string>

namespace script {

class Registry;

// Every class of `registry` (sorted by full name) with its members: kind,
// name, signature and doc text. Deterministic: same registrations, same text.
std::string GenerateReference(const Registry& registry);

// The same for Registry::Global().
std::string GenerateReference();

}  // namespace script
