package android.content.res;

import java.util.Collections;
import java.util.Map;
import org.virelune.device.Device;

/**
 * Resources by identifier: the profile's "resources" names strings (name to
 * text; the device numbers them) and drawables (name to id).
 */
public class Resources {
    private static final int STRING_BASE = 0x7f0f0000;

    /** No resource has that id. */
    public static class NotFoundException extends RuntimeException {
        private static final long serialVersionUID = 1L;
        public NotFoundException(String what) { super(what); }
    }

    private static Map<String, Object> strings() { return sectionOf("strings"); }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> sectionOf(String key) {
        Object v = Device.section("resources").get(key);
        return v instanceof Map ? (Map<String, Object>) v : new java.util.LinkedHashMap<>();
    }

    public int getIdentifier(String name, String defType, String defPackage) {
        Device.fault(Resources.class, "getIdentifier");
        if ("string".equals(defType)) {
            int i = 0;
            for (String key : strings().keySet()) {
                i++;
                if (key.equals(name)) return STRING_BASE + i;
            }
            return 0;
        }
        if ("drawable".equals(defType)) {
            Map<String, Object> drawables = Device.section("resources").containsKey("drawables")
                                                ? sectionOf("drawables")
                                                : Collections.singletonMap("ic_stat_name", (Object) 0x7f080001L);
            Object id = drawables.get(name);
            return id instanceof Number ? ((Number) id).intValue() : 0;
        }
        return 0;
    }

    public String getString(int id) {
        Device.fault(Resources.class, "getString");
        int i = 0;
        for (Map.Entry<String, Object> e : strings().entrySet()) {
            i++;
            if (STRING_BASE + i == id) return String.valueOf(e.getValue());
        }
        throw new NotFoundException("String resource ID #0x" + Integer.toHexString(id));
    }
}
