package org.virelune.engine;

/** Where the activity's messages to scene objects go: the host's engine. Any thread. */
public interface MessageSink {
    void send(String objectName, String methodName, String text);
}
