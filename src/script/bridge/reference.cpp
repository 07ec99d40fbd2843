// The script author's reference, generated from the registrations.
#include "script/bridge/reference.h"

#include "script/bridge/registration.h"

#include <algorithm>
#include <cctype>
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
        // The anchor of the heading "CS.<name>" as Markdown renderers make
        // it: lower case, the dots dropped.
        std::string anchor = "cs";
        for (char ch : c->name)
            if (ch != '.') anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out << "- [" << c->name << "](#" << anchor << ")";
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

namespace {

// A tree of names: CS.engine.GameObject is engine -> GameObject.
struct FieldNode {
    std::map<std::string, FieldNode> children;
    bool writable = false;
    bool anyField = false;  // a value whose fields are not known (a table, an object of no registered class)
};

std::map<std::string, FieldNode> ObjectFields(const Registry& registry, std::string_view fullName);

// The class and its registered bases, most derived first.
std::vector<const ClassInfo*> WithBases(const Registry& registry, const ClassInfo* c) {
    std::vector<const ClassInfo*> chain;
    while (c && chain.size() < 32) {
        chain.push_back(c);
        c = c->baseType == std::type_index(typeid(void)) ? nullptr : registry.Find(c->baseType);
    }
    return chain;
}

void WriteFields(std::ostringstream& out, const std::map<std::string, FieldNode>& fields, int indent) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    for (const auto& [name, node] : fields) {
        const bool plain = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                           std::all_of(name.begin(), name.end(), [](char ch) {
                               return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
                           });
        out << pad << (plain ? name : "[\"" + name + "\"]") << " = {";
        if (node.writable) out << " read_only = false,";
        if (node.anyField) out << " other_fields = true,";
        if (!node.children.empty()) {
            out << " fields = {\n";
            WriteFields(out, node.children, indent + 4);
            out << pad << "}";
        }
        out << " },\n";
    }
}

}  // namespace

std::string LuacheckCsFields(const Registry& registry, int indent) {
    FieldNode root;
    for (const auto& c : registry.classes()) {
        FieldNode* node = &root;
        std::string_view rest = c->name;
        while (!rest.empty()) {
            const auto dot = rest.find('.');
            node = &node->children[std::string(rest.substr(0, dot))];
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        }
        for (const ClassInfo* k : WithBases(registry, c.get()))
            for (const auto& m : k->members) {
                if (m.kind == MemberKind::Method || m.kind == MemberKind::Property || m.kind == MemberKind::Constructor)
                    continue;
                FieldNode& field = node->children[m.name];
                field.writable = field.writable || (m.kind == MemberKind::StaticProperty && m.setter);
                if (m.kind == MemberKind::StaticProperty || m.kind == MemberKind::Constant) {
                    // A value of a registered class has that class's members
                    // (CS.ZendeskSDK.Instance:OpenHelpCenter); any other may
                    // be a table.
                    std::string type = m.Signature();
                    if (type.ends_with("?")) type.pop_back();
                    if (registry.Find(type)) field.children = ObjectFields(registry, type);
                    else field.anyField = true;
                }
            }
    }
    std::ostringstream out;
    WriteFields(out, root.children, indent);
    return out.str();
}

namespace {

std::map<std::string, FieldNode> ObjectFields(const Registry& registry, std::string_view fullName) {
    std::map<std::string, FieldNode> fields;
    for (const ClassInfo* k : WithBases(registry, registry.Find(fullName)))
        for (const auto& m : k->members) {
            if (m.kind != MemberKind::Method && m.kind != MemberKind::Property) continue;
            FieldNode& field = fields[m.name];
            field.writable = field.writable || (m.kind == MemberKind::Property && m.setter);
            // What a property holds is not followed further.
            if (m.kind == MemberKind::Property) field.anyField = true;
        }
    return fields;
}

}  // namespace

std::string LuacheckObjectFields(const Registry& registry, std::string_view fullName, int indent) {
    std::ostringstream out;
    WriteFields(out, ObjectFields(registry, fullName), indent);
    return out.str();
}

}  // namespace script
