package org.virelune.interop;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;

/**
 * The Java half of a native interface proxy: every call on the proxy goes to
 * the native object registered under {@code id}. The native side keeps that
 * object for as long as Java can reach the proxy: it holds the proxy weakly
 * and lets its object go once the proxy has been collected, so nothing here
 * needs a cleaner or a finalizer (neither of which older Android offers
 * reliably).
 */
public final class NativeProxy implements InvocationHandler {
    private final long id;
    private final String interfaceName;

    private NativeProxy(long id, String interfaceName) {
        this.id = id;
        this.interfaceName = interfaceName;
    }

    /** A new proxy implementing {@code iface} whose calls reach native object {@code id}. */
    public static Object create(Class<?> iface, long id) {
        NativeProxy handler = new NativeProxy(id, iface.getName());
        ClassLoader loader = iface.getClassLoader() != null ? iface.getClassLoader() : NativeProxy.class.getClassLoader();
        return Proxy.newProxyInstance(loader, new Class<?>[] {iface}, handler);
    }

    @Override
    public Object invoke(Object proxy, Method method, Object[] args) throws Throwable {
        // The identity methods of Object are answered here: a proxy is only
        // ever equal to itself.
        if (method.getDeclaringClass() == Object.class) {
            switch (method.getName()) {
                case "equals": return proxy == args[0];
                case "hashCode": return System.identityHashCode(proxy);
                case "toString": return "NativeProxy(" + interfaceName + ")#" + id;
                default: break;
            }
        }
        Object result = invoke0(id, method.getName(), args == null ? new Object[0] : args);
        Class<?> type = method.getReturnType();
        if (result == null && type.isPrimitive() && type != void.class) return defaultOf(type);
        return result;
    }

    // A primitive result the native side left empty (its object is gone, or
    // it answered nothing) reads as that type's zero instead of failing in
    // the proxy's unboxing.
    private static Object defaultOf(Class<?> type) {
        if (type == boolean.class) return Boolean.FALSE;
        if (type == int.class) return 0;
        if (type == long.class) return 0L;
        if (type == float.class) return 0f;
        if (type == double.class) return 0d;
        if (type == short.class) return (short) 0;
        if (type == byte.class) return (byte) 0;
        if (type == char.class) return (char) 0;
        return null;
    }

    private static native Object invoke0(long id, String method, Object[] args);
}
