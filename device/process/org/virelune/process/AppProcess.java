package org.virelune.process;

import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.Arrays;

/**
 * What Android's app process does before any of an app's code runs: it
 * makes the app's own class loader over the app's code, which is not on the
 * system class path, and starts the app's entry class from it. The only
 * class on the system class path of a game started this way.
 *
 * Arguments: the app's jars (joined by the path separator), the class to
 * start, then that class's arguments.
 */
public final class AppProcess {
    private AppProcess() {}

    public static void main(String[] args) throws Throwable {
        if (args.length < 2) {
            System.err.println("AppProcess: expected the app's jars and the class to start");
            System.exit(2);
        }
        String[] jars = args[0].split(File.pathSeparator);
        URL[] urls = new URL[jars.length];
        for (int i = 0; i < jars.length; i++) urls[i] = new File(jars[i]).toURI().toURL();
        ClassLoader app = new URLClassLoader(urls, ClassLoader.getSystemClassLoader());
        Thread.currentThread().setContextClassLoader(app);
        Method main = Class.forName(args[1], true, app).getMethod("main", String[].class);
        try {
            main.invoke(null, (Object) Arrays.copyOfRange(args, 2, args.length));
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
