package org.virelune.interop;

import java.io.IOException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Loads every class in the jars named (which must be the class path), without
 * initialising any, so that a VM started with -XX:ArchiveClassesAtExit writes
 * them all to its class-data archive. The build runs it once; a class that
 * cannot be loaded fails the build, since the archive would miss it.
 */
public final class ArchiveClasses {
    private ArchiveClasses() {}

    public static void main(String[] jars) throws IOException {
        ClassLoader loader = ClassLoader.getSystemClassLoader();
        int loaded = 0;
        for (String path : jars) {
            List<String> names = new ArrayList<>();
            try (JarFile jar = new JarFile(path)) {
                for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                    String entry = e.nextElement().getName();
                    if (entry.endsWith(".class") && !entry.endsWith("module-info.class"))
                        names.add(entry.substring(0, entry.length() - ".class".length()).replace('/', '.'));
                }
            }
            Collections.sort(names);
            for (String name : names) {
                try {
                    Class.forName(name, false, loader);
                } catch (ClassNotFoundException | LinkageError e) {
                    System.err.println("ArchiveClasses: " + name + ": " + e);
                    System.exit(1);
                }
                ++loaded;
            }
        }
        System.out.println("ArchiveClasses: " + loaded + " classes loaded");
    }
}
