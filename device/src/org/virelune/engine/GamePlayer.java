package org.virelune.engine;

import android.app.Activity;
import android.view.View;

/** The engine's player on the device: the current activity, and the view the game draws in. */
public class GamePlayer {
    public static Activity currentActivity;

    private final View view = new View();

    public View getView() { return view; }
}
