// The script author's reference, generated from the registrations.
#include "script/bridge/reference.h"

#include "script/bridge/registration.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace script {

namespace {

const char* KindTitle(MemberKind k) {
    switch (k) {
        case MemberKind::Constructor:
            return "Constructors";
        case MemberKind::Static:
        case MemberKind::Raw:
            return "Static functions";
        case MemberKind::StaticProperty:
            return "Static properties";
        case MemberKind::Constant:
            return "Constants";
        case MemberKind::Method:
            return "Methods";
        case MemberKind::Property:
            return "Properties";
    }
    return "";
}

int KindOrder(MemberKind k) {
    switch (k) {
        case MemberKind::Constructor:
            return 0;
        case MemberKind::Static:
        case MemberKind::Raw:
            return 1;
        case MemberKind::StaticProperty:
            return 2;
        case MemberKind::Constant:
            return 3;
        case MemberKind::Method:
            return 4;
        case MemberKind::Property:
            return 5;
    }
    return 6;
}

// Markdown table cells must not break the row.
std::string Cell(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

std::string Usage(const ClassInfo& c, const MemberInfo& m) {
    const std::string cls = "CS." + c.name;
    switch (m.kind) {
        case MemberKind::Constructor:
            return cls + m.Signature().substr(0, m.Signature().find(" ->"));
        case MemberKind::Static:
        case MemberKind::Raw:
            return cls + "." + m.name + m.Signature().substr(0, m.Signature().find(" ->"));
        case MemberKind::StaticProperty:
        case MemberKind::Constant:
            return cls + "." + m.name;
        case MemberKind::Method:
            return "obj:" + m.name + m.Signature().substr(0, m.Signature().find(" ->"));
        case MemberKind::Property:
            return "obj." + m.name;
    }
    return m.name;
}

std::string Result(const MemberInfo& m) {
    std::string s = m.Signature();
    switch (m.kind) {
        case MemberKind::StaticProperty:
        case MemberKind::Property:
        case MemberKind::Constant:
            return s;
        default: {
            auto arrow = s.find(" -> ");
            return arrow == std::string::npos ? "" : s.substr(arrow + 4);
        }
    }
}

}  // namespace

std::string GenerateReference(const Registry& registry) {
    std::vector<const ClassInfo*> classes;
    for (const auto& c : registry.classes()) classes.push_back(c.get());
    std::sort(classes.begin(), classes.end(), [](const ClassInfo* a, const ClassInfo* b) { return a->name < b->name; });

    std::ostringstream out;
    out << "# Host classes for scripts\n\n"
        << "Generated from the bridge's registrations by `virelune reference -o docs/reference.md`; do not edit by "
           "hand.\n\n"
        << "Every class is reached through the global table `CS` under its full name. Static members are\n"
        << "called on the class (`CS.UnityHelper.CombinePath(\"a\", \"b\")`), instance members on the object\n"
        << "(`obj:Method(...)`), properties are read and written by name (`obj.name = v`). Where a name\n"
        << "is listed more than once, the overload is chosen by the number of arguments. A `T...`\n"
        << "parameter takes any number of separate arguments; `T?` may be nil or left out.\n"
        << "Types: `integer` (64-bit), `number`, `boolean`, `string` (text), `bytes` (a Lua string\n"
        << "holding raw bytes), `{T}` (a list table), `{[string]=T}` (a table read by its text keys),\n"
        << "`function(...)` (a script function the host calls back), `any`, and class names (host\n"
        << "objects; the same host object is always the same script value). A host error becomes a Lua\n"
        << "error with its message.\n\n";

    out << "## Classes\n\n";
    for (const ClassInfo* c : classes) {
        std::string anchor = c->name;
        std::replace(anchor.begin(), anchor.end(), '.', '-');
        out << "- [" << c->name << "](#cs"
            << "-" << anchor << ")";
        if (!c->doc.empty()) out << ": " << c->doc;
        out << "\n";
    }
    out << "\n";

    for (const ClassInfo* c : classes) {
        out << "## CS." << c->name << "\n\n";
        if (!c->doc.empty()) out << c->doc << "\n\n";
        if (c->baseType != std::type_index(typeid(void))) {
            const ClassInfo* base = registry.Find(c->baseType);
            if (base) out << "Inherits the members of `CS." << base->name << "`.\n\n";
        }
        std::vector<const MemberInfo*> members;
        for (const auto& m : c->members) members.push_back(&m);
        std::stable_sort(members.begin(), members.end(), [](const MemberInfo* a, const MemberInfo* b) {
            int ka = KindOrder(a->kind), kb = KindOrder(b->kind);
            if (ka != kb) return ka < kb;
            return a->name < b->name;
        });
        int current = -1;
        for (const MemberInfo* m : members) {
            if (KindOrder(m->kind) != current) {
                current = KindOrder(m->kind);
                out << (current == KindOrder(members.front()->kind) ? "### " : "\n### ") << KindTitle(m->kind)
                    << "\n\n";
                bool property = m->kind == MemberKind::Property || m->kind == MemberKind::StaticProperty ||
                                m->kind == MemberKind::Constant;
                out << (property ? "| Use | Type | Access | Description |\n| --- | --- | --- | --- |\n"
                                 : "| Use | Returns | Description |\n| --- | --- | --- |\n");
            }
            bool property = m->kind == MemberKind::Property || m->kind == MemberKind::StaticProperty ||
                            m->kind == MemberKind::Constant;
            out << "| `" << Cell(Usage(*c, *m)) << "` | ";
            std::string r = Result(*m);
            out << (r.empty() ? "" : "`" + Cell(r) + "`") << " | ";
            if (property) out << (m->setter ? "read, write" : "read") << " | ";
            out << Cell(m->doc) << " |\n";
        }
        out << "\n";
    }
    return out.str();
}

std::string GenerateReference() { return GenerateReference(Registry::Global()); }

}  // namespace script
