package android.os;

import java.util.LinkedHashMap;
import java.util.Map;

/** Named texts (the application's meta-data). */
public class Bundle {
    private final Map<String, String> values = new LinkedHashMap<>();

    public void putString(String key, String value) { values.put(key, value); }

    public String getString(String key) { return values.get(key); }

    public boolean containsKey(String key) { return values.containsKey(key); }
}
