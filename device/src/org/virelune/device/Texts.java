package org.virelune.device;

import java.util.Map;

/** Small text helpers of the device: JSON objects for result texts, and secrets kept out of the log. */
public final class Texts {
    private Texts() {}

    /** A JSON object of the pairs in order; values are texts, numbers, booleans or null. */
    public static String json(Map<String, ?> pairs) {
        StringBuilder b = new StringBuilder("{");
        for (Map.Entry<String, ?> e : pairs.entrySet()) {
            if (b.length() > 1) b.append(',');
            string(b, e.getKey());
            b.append(':');
            Object v = e.getValue();
            if (v == null) b.append("null");
            else if (v instanceof Number || v instanceof Boolean) b.append(v);
            else string(b, String.valueOf(v));
        }
        return b.append('}').toString();
    }

    private static void string(StringBuilder b, String s) {
        b.append('"');
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '"': b.append("\\\""); break;
                case '\\': b.append("\\\\"); break;
                case '\n': b.append("\\n"); break;
                case '\r': b.append("\\r"); break;
                case '\t': b.append("\\t"); break;
                default:
                    if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
                    else b.append(c);
            }
        }
        b.append('"');
    }

    /** What the log shows of a secret: whether there is one, and its length, never its text. */
    public static String hidden(String secret) {
        return secret == null ? "none" : "<" + secret.length() + " characters>";
    }
}
