// JniHelper's twelve one-line helpers, each against a real Java member.
#include "platform/android/jni_helper.h"

#include "../interop/interop_fixture.h"

namespace {

// Calls the JniHelper functions on the Java class Sample and on two of its instances, and compares
// what comes back with the values that class is known to give; a Java exception passes through to
// the caller.
class JniHelperTest : public support::CheckedVm {};

TEST_F(JniHelperTest, EachHelperReadsOrCallsWhatItsNameSays) {
    interop::JavaClass sample("org.virelune.interoptest.Sample");
    // The argument picks the constructor: a string sets name, an int sets n, which is why plus
    // with 1 gives 6 on the second object.
    interop::JavaObject named = interop::JavaObject::New("org.virelune.interoptest.Sample", {"pat"});
    interop::JavaObject numbered = interop::JavaObject::New("org.virelune.interoptest.Sample", {5});

    EXPECT_EQ(JniHelper::JavaObjectGetStaticInt(sample, "counter"), 7);
    EXPECT_EQ(JniHelper::JavaObjectGetStatic(sample, "label").ClassName(), "java.lang.String");
    EXPECT_EQ(JniHelper::JavaObjectGetStaticString(sample, "label").substr(0, 3), "caf");
    EXPECT_EQ(JniHelper::JavaObjectGetFieldString(named, "name"), "pat");
    EXPECT_EQ(JniHelper::JavaObjectGetFieldInt(numbered, "n"), 5);
    EXPECT_EQ(JniHelper::JavaObjectGetField(named, "name").ClassName(), "java.lang.String");
    EXPECT_EQ(JniHelper::JavaObjectCallStaticFuncInt(sample, "add", {20, 22}), 42);
    EXPECT_EQ(JniHelper::JavaObjectCallStaticFuncString(sample, "echo", {"hi"}), "hi");
    EXPECT_EQ(JniHelper::JavaObjectCallStaticFunc(sample, "many", {3}).Call<int>("size"), 3);
    EXPECT_EQ(JniHelper::JavaObjectCallFuncInt(numbered, "plus", {1}), 6);
    EXPECT_EQ(JniHelper::JavaObjectCallFuncString(named, "getName", {}), "pat");
    // This is a JVM array class name: [L, the element class, then a semicolon, so pair returns an
    // array of Sample.
    EXPECT_EQ(JniHelper::JavaObjectCallFunc(named, "pair", {}).ClassName(), "[Lorg.virelune.interoptest.Sample;");
    // They catch nothing.
    EXPECT_THROW(JniHelper::JavaObjectCallStaticFunc(sample, "fail", {"x"}), interop::JavaException);
}

}  // namespace
