package org.virelune.engine;

import android.app.Activity;
import android.view.View;

/** The engine's player on the device: the current activity, the view the game draws in, and messages to scene objects. */
public class GamePlayer {
    public static Activity currentActivity;
    private static volatile MessageSink messages;

    private final View view = new View();

    public View getView() { return view; }

    /** The host's engine takes the messages from now on. */
    public static void setMessageSink(MessageSink sink) { messages = sink; }

    /** Hands text to the method of the behaviours on the named scene object, in the engine's next frame. */
    public static void SendMessage(String objectName, String methodName, String text) {
        MessageSink m = messages;
        if (m != null) m.send(objectName, methodName, text);
    }
}
