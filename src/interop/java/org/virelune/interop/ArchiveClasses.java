package org.virelune.interop;

import java.io.File;
import java.io.IOException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Writes the class list from which the build dumps its class-data archive:
 * the JDK's own list, then every class of the jars named, as the app's class
 * loader (not the system's) loads them. A class of such a loader is listed
 * with an id, the ids of its superclass and interfaces, and the jar it comes
 * from; the VM that dumps the archive reads it from there, and a VM that
 * later defines the same bytes in any loader maps it from the archive, from
 * whatever folder the jar is then in. A class that cannot be loaded fails
 * the build, since the archive would miss it.
 *
 * Arguments: the list to write, then the jars.
 */
public final class ArchiveClasses {
    private final Map<Class<?>, Integer> ids = new LinkedHashMap<>();
    private final Map<Class<?>, String> sources = new HashMap<>();
    private final List<String> lines = new ArrayList<>();

    private ArchiveClasses() {}

    public static void main(String[] args) throws IOException {
        if (args.length < 2) {
            System.err.println("ArchiveClasses: expected the list to write and one or more jars");
            System.exit(2);
        }
        ArchiveClasses list = new ArchiveClasses();
        List<String> jars = new ArrayList<>();
        Collections.addAll(jars, args);
        String output = jars.remove(0);
        URL[] urls = new URL[jars.size()];
        for (int i = 0; i < urls.length; i++) urls[i] = new File(jars.get(i)).toURI().toURL();
        List<Class<?>> classes = new ArrayList<>();
        try (URLClassLoader loader = new URLClassLoader(urls, ClassLoader.getSystemClassLoader())) {
            for (String path : jars) {
                String source = new File(path).getAbsolutePath();
                for (String name : classNames(path)) {
                    try {
                        Class<?> c = Class.forName(name, false, loader);
                        list.sources.put(c, source);
                        classes.add(c);
                    } catch (ClassNotFoundException | LinkageError e) {
                        System.err.println("ArchiveClasses: " + name + ": " + e);
                        System.exit(1);
                    }
                }
            }
        }
        for (Class<?> c : classes) list.idOf(c);
        List<String> out = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get(System.getProperty("java.home"), "lib", "classlist"),
                                              StandardCharsets.UTF_8))
            if (!line.startsWith("#")) out.add(line);
        out.addAll(list.lines);
        Files.write(Paths.get(output), out, StandardCharsets.UTF_8);
        System.out.println("ArchiveClasses: " + classes.size() + " classes listed");
    }

    private static List<String> classNames(String jarPath) throws IOException {
        List<String> names = new ArrayList<>();
        try (JarFile jar = new JarFile(jarPath)) {
            for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                String entry = e.nextElement().getName();
                if (entry.endsWith(".class") && !entry.endsWith("module-info.class"))
                    names.add(entry.substring(0, entry.length() - ".class".length()).replace('/', '.'));
            }
        }
        Collections.sort(names);
        return names;
    }

    // A class's id, listing it first (after its supertypes) when it has none.
    private int idOf(Class<?> c) {
        Integer known = ids.get(c);
        if (known != null) return known;
        String source = sources.get(c);
        StringBuilder line = new StringBuilder(c.getName().replace('.', '/'));
        List<Integer> supertypes = new ArrayList<>();
        if (source != null) {
            // An interface's superclass, for the list, is Object.
            supertypes.add(idOf(c.getSuperclass() != null ? c.getSuperclass() : Object.class));
            for (Class<?> i : c.getInterfaces()) supertypes.add(idOf(i));
        }
        int id = ids.size();
        ids.put(c, id);
        line.append(" id: ").append(id);
        if (source != null) {
            line.append(" super: ").append(supertypes.get(0));
            if (supertypes.size() > 1) {
                line.append(" interfaces:");
                for (int i : supertypes.subList(1, supertypes.size())) line.append(' ').append(i);
            }
            line.append(" source: ").append(source);
        }
        lines.add(line.toString());
        return id;
    }
}
