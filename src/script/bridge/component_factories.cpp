// The process-wide table of components attachable by name.
#include "script/bridge/component_factories.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace script {

namespace {

struct Table {
    std::mutex mutex;
    // Entries are never changed once made, so a found pointer can be read
    // without the lock.
    std::map<std::string, std::unique_ptr<ComponentFactory>, std::less<>> byName;
};

Table& TheTable() {
    static Table* table = new Table();  // never freed: lookups may come during static destruction
    return *table;
}

}  // namespace

void AddComponentFactory(std::string name, ComponentFactory factory) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Every registry registers the same factory for a name; the first stays.
    t.byName.try_emplace(std::move(name), std::make_unique<ComponentFactory>(factory));
}

const ComponentFactory* FindComponentFactory(std::string_view name) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byName.find(name);
    return it == t.byName.end() ? nullptr : it->second.get();
}

std::vector<std::string> ComponentFactoryNames() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<std::string> names;
    names.reserve(t.byName.size());
    for (const auto& [name, factory] : t.byName) names.push_back(name);
    return names;
}

}  // namespace script
