// The registry of host classes, and the process-wide one built from every
// subsystem's binding file.
#include "script/bridge/registration.h"

#include <atomic>
#include <stdexcept>

#include "script/bridge/detail/runtime.h"

#include <mutex>

namespace script {

// Callables show their invoker's own text, or "(...)" when none is available; properties and
// constants show just a value type, "any" when no arrow is found.
std::string MemberInfo::Signature() const {
    switch (kind) {
        case MemberKind::Static:
        case MemberKind::Method:
        case MemberKind::Constructor:
            return call && call->signature ? call->signature() : "(...)";
        case MemberKind::Property:
        case MemberKind::StaticProperty:
        case MemberKind::Constant: {
            const detail::Invoker* g = kind == MemberKind::Constant ? constant.get() : getter.get();
            std::string s = g && g->signature ? g->signature() : "";
            // A getter's signature reads "() -> T" (or "(self) -> T"); the type is what matters.
            std::string::size_type arrow = s.find("-> ");
            // The first arrow is the getter's own, so "() -> function(integer) -> string" is cut
            // at 3 + 3 and keeps the callback type whole.
            return arrow == std::string::npos ? "any" : s.substr(arrow + 3);
        }
        case MemberKind::Raw:
            return "(...)";
    }
    return "";
}

// Keyed by type alone: reopening a type returns the same entry, ignores the new name and replaces
// the doc only if the new one is non-empty.
ClassInfo& Registry::Open(std::type_index type, std::string fullName, std::string doc) {
    auto it = byType_.find(type);
    if (it != byType_.end()) {
        if (!doc.empty()) it->second->doc = std::move(doc);
        return *it->second;
    }
    auto info = std::make_unique<ClassInfo>(type);
    info->name = std::move(fullName);
    info->doc = std::move(doc);
    detail::NoteTypeName(type, info->name);
    // The heap object stays put when classes_ grows, so this pointer and references held by
    // builders remain valid.
    ClassInfo* raw = info.get();
    classes_.push_back(std::move(info));
    byType_.emplace(type, raw);
    return *raw;
}

const ClassInfo* Registry::Find(std::type_index type) const {
    auto it = byType_.find(type);
    return it == byType_.end() ? nullptr : it->second;
}

// Linear scan in registration order; the earliest match wins.
const ClassInfo* Registry::Find(std::string_view fullName) const {
    for (const auto& c : classes_)
        if (c->name == fullName) return c.get();
    return nullptr;
}

namespace {
std::atomic<void (*)(Registry&)> globalFiller{nullptr};
}  // namespace

// Has no effect once Global() has built its registry.
void Registry::InstallGlobal(void (*fill)(Registry&)) { globalFiller.store(fill); }

const Registry& Registry::Global() {
    // Concurrent first callers wait for one initialization; if it throws, the next call tries
    // again.
    static Registry* global = [] {
        const auto fill = globalFiller.load();
        if (!fill) throw std::logic_error("no bindings are linked into this program (link virelune_bindings)");
        auto* r = new Registry();  // never freed: environments may outlive static destruction order
        fill(*r);
        return r;
    }();
    return *global;
}

}  // namespace script
