package org.virelune.engine;

/**
 * Stands where the game's activity stands on a phone: started first, it
 * loads the layer's library, whose JNI_OnLoad takes the VM and the app's
 * class loader and registers the natives below, then creates the game
 * thread and turns the frame loop from it, one frame a turn, the way the
 * engine's activity drives its player. The arguments are those of
 * {@code virelune run}; the process ends with the run's exit status.
 */
public final class GameLauncher {
    // The engine and the scripts run on this thread: the stack of a native
    // program's main thread, not a Java thread's small default.
    private static final long GAME_THREAD_STACK = 8L << 20;

    private GameLauncher() {}

    public static void main(final String[] args) throws InterruptedException {
        System.loadLibrary("virelune");
        final int[] status = {1};
        Thread game = new Thread(null, new Runnable() {
            @Override
            public void run() {
                status[0] = GameLauncher.run(args);
            }
        }, "game", GAME_THREAD_STACK);
        game.start();
        game.join();
        System.exit(status[0]);
    }

    /** The frame loop: called by {@link #run} once the game is set up, on the game thread. */
    private static void loop(long turns) {
        while (frame(turns)) {
            // One frame a turn; frame() paces itself as the run asks.
        }
    }

    private static native int run(String[] args);

    private static native boolean frame(long turns);
}
