// JniHelper: one-line helpers over the Java interop, the Java handle first,
// the field or method name second, the boxed arguments third. Nothing in the
// program calls them and the scripts cannot reach them; they catch nothing.
#pragma once

#include "interop/java_object.h"

#include <string>
#include <vector>

// Turns the interop's templated calls into plainly named functions, with the C++ result type fixed
// by the name's ending: no ending gives a JavaObject, Int an int and String a std::string. The
// static getters and calls take a JavaClass, the instance ones a JavaObject. Each function makes
// one interop call and hands its result back as it is. The class holds no state, so the helpers
// need no order among themselves.
class JniHelper {
public:
    using Args = std::vector<interop::JavaValue>;

    // The explicit template argument picks the conversion, because a return type alone cannot
    // choose it. Reading the same field through the Int form asks the interop for an int instead.
    static interop::JavaObject JavaObjectGetStatic(const interop::JavaClass& handle, const std::string& fieldName) {
        return handle.GetStatic<interop::JavaObject>(fieldName);
    }
    static int JavaObjectGetStaticInt(const interop::JavaClass& handle, const std::string& fieldName) {
        return handle.GetStatic<int>(fieldName);
    }
    static std::string JavaObjectGetStaticString(const interop::JavaClass& handle, const std::string& fieldName) {
        return handle.GetStatic<std::string>(fieldName);
    }
    static interop::JavaObject JavaObjectGetField(const interop::JavaObject& handle, const std::string& fieldName) {
        return handle.Get<interop::JavaObject>(fieldName);
    }
    static int JavaObjectGetFieldInt(const interop::JavaObject& handle, const std::string& fieldName) {
        return handle.Get<int>(fieldName);
    }
    static std::string JavaObjectGetFieldString(const interop::JavaObject& handle, const std::string& fieldName) {
        return handle.Get<std::string>(fieldName);
    }
    // Args has no default, so a Java method without parameters still needs an explicit empty list,
    // as in JavaObjectCallStaticFunc(cls, "m", {}).
    static interop::JavaObject JavaObjectCallStaticFunc(const interop::JavaClass& handle, const std::string& methodName,
                                                        const Args& args) {
        return handle.CallStatic<interop::JavaObject>(methodName, args);
    }
    static int JavaObjectCallStaticFuncInt(const interop::JavaClass& handle, const std::string& methodName,
                                           const Args& args) {
        return handle.CallStatic<int>(methodName, args);
    }
    static std::string JavaObjectCallStaticFuncString(const interop::JavaClass& handle, const std::string& methodName,
                                                      const Args& args) {
        return handle.CallStatic<std::string>(methodName, args);
    }
    // An instance call needs an object in hand; the result of JavaObjectGetStatic, for example,
    // can be passed straight in as handle.
    static interop::JavaObject JavaObjectCallFunc(const interop::JavaObject& handle, const std::string& methodName,
                                                  const Args& args) {
        return handle.Call<interop::JavaObject>(methodName, args);
    }
    static int JavaObjectCallFuncInt(const interop::JavaObject& handle, const std::string& methodName,
                                     const Args& args) {
        return handle.Call<int>(methodName, args);
    }
    static std::string JavaObjectCallFuncString(const interop::JavaObject& handle, const std::string& methodName,
                                                const Args& args) {
        return handle.Call<std::string>(methodName, args);
    }
};
