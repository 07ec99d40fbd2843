// The list of every subsystem's bindings: installed, it gives every
// environment that names no registry all the classes, each documented.
#include "bindings/all_bindings.h"
#include "script/bridge/reference.h"
#include "script/bridge/registration.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AllBindings, TheGlobalReferenceCoversEveryRegisteredClass) {
    bindings::InstallAll();
    const std::string md = script::GenerateReference();
    ASSERT_FALSE(script::Registry::Global().classes().empty());
    for (const auto& cls : script::Registry::Global().classes()) {
        EXPECT_NE(md.find("## CS." + cls->name + "\n"), std::string::npos) << cls->name;
        for (const auto& m : cls->members) EXPECT_FALSE(m.doc.empty()) << cls->name << "." << m.name << " has no doc";
    }
    EXPECT_NE(md.find("## CS.engine.GameObject"), std::string::npos);
}

}  // namespace
