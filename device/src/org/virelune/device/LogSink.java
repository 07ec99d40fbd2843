package org.virelune.device;

/** Where the device's "device: " lines go: the host's log. Called from any device thread. */
public interface LogSink {
    void line(String text);
}
