package org.virelune.engine;

import android.app.Activity;

/** The game's activity: holds the engine's player object. */
public class GameActivity extends Activity {
    public GamePlayer mPlayer = new GamePlayer();
}
